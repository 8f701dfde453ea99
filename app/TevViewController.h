#pragma once

#include <memory>
#include <string>

#include "app/VorlixViewController.h"

// The language-button screen: the screen every call is placed from.
class TevViewController : public VorlixViewController {
public:
    TevViewController();
    ~TevViewController() override;

    static std::shared_ptr<TevViewController> controller();

    // Rebuilds the language buttons from the contacts.
    void updateUI();
    // Starts a call to number (as typed).
    void makeCall(const std::string& number);
};
