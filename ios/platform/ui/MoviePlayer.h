#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ios/platform/PlatformObject.h"
#include "ios/platform/ui/UIViewController.h"

class UILabel;

// The movie player. Nothing is decoded here: a player that plays keeps
// its URL, "plays" for playbackSeconds() on the main loop's clock (or
// until a driver ends it) and then posts kPlaybackDidFinishNotification on
// the default centre with itself as object and the reason under
// kPlaybackDidFinishReasonKey (an int). A player finishes once per play.
// Main thread only.
class MoviePlayerController : public PlatformObject, public std::enable_shared_from_this<MoviePlayerController> {
public:
    static constexpr const char* kPlaybackDidFinishNotification = "MPMoviePlayerPlaybackDidFinishNotification";
    static constexpr const char* kPlaybackDidFinishReasonKey = "MPMoviePlayerPlaybackDidFinishReasonUserInfoKey";
    enum FinishReason { FinishReasonPlaybackEnded = 0, FinishReasonPlaybackError = 1, FinishReasonUserExited = 2 };
    // How long a movie "plays" unless set otherwise.
    static constexpr int64_t kDefaultPlaybackMs = 5000;

    explicit MoviePlayerController(std::string contentURL);
    ~MoviePlayerController() override;
    MoviePlayerController(const MoviePlayerController&) = delete;
    MoviePlayerController& operator=(const MoviePlayerController&) = delete;

    const std::string& contentURL() const { return m_url; }

    void prepareToPlay() { m_prepared = true; }
    bool isPreparedToPlay() const { return m_prepared; }
    bool allowsAirPlay() const { return m_airPlay; }
    void setAllowsAirPlay(bool allows) { m_airPlay = allows; }
    // Whether play starts by itself once the player's screen shows.
    bool shouldAutoplay() const { return m_autoplay; }
    void setShouldAutoplay(bool autoplay) { m_autoplay = autoplay; }
    const std::optional<std::string>& accessibilityLanguage() const { return m_language; }
    void setAccessibilityLanguage(std::optional<std::string> language) { m_language = std::move(language); }

    // Starts playing (nothing while it plays already).
    void play();
    bool isPlaying() const { return m_playing; }
    // Ends a playing movie as the person's Done button does (reason user
    // exited); nothing when it does not play.
    void stop();
    // Ends a playing movie with reason; false when it does not play.
    bool finish(FinishReason reason);
    // Plays so far (plays started).
    int playCount() const { return m_plays; }

    // The time every later play lasts, in ms of the main loop's clock.
    static void setPlaybackMs(int64_t ms);
    static int64_t playbackMs();
    // The player that plays now, or null (for a driver that ends it).
    static std::shared_ptr<MoviePlayerController> current();

private:
    std::string m_url;
    bool m_prepared = false;
    bool m_airPlay = false;
    bool m_autoplay = true;
    std::optional<std::string> m_language;
    bool m_playing = false;
    uint64_t m_timer = 0;
    int m_plays = 0;
};

// The player's screen, shown modally: black, with the URL it plays. It
// starts its player when it has appeared (when the player plays by itself)
// and stops it when it goes.
class MoviePlayerViewController : public UIViewController {
public:
    explicit MoviePlayerViewController(std::string contentURL);
    ~MoviePlayerViewController() override;

    const std::shared_ptr<MoviePlayerController>& moviePlayer() const { return m_player; }

    void loadView() override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

private:
    std::shared_ptr<MoviePlayerController> m_player;
    std::shared_ptr<UILabel> m_label;
};
