#include "app/TevViewController.h"

TevViewController::TevViewController() : VorlixViewController("TevViewController") {}

TevViewController::~TevViewController() = default;

std::shared_ptr<TevViewController> TevViewController::controller() { return sharedInstance<TevViewController>(); }

void TevViewController::updateUI() {}

void TevViewController::makeCall(const std::string&) {}
