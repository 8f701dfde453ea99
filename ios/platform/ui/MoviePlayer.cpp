/*
 * Simulates playback with a main-loop timer. play marks the player playing, records it as the
 * current one and schedules a finish after the shared playback time. finish, reached from the
 * timer, from stop or from a driver, cancels any pending timer, clears the playing flag and posts
 * the finish notification with its reason. The timer and the current-player slot both hold the
 * player weakly, so a player must be owned by a shared_ptr for play and finish to work. The view
 * controller owns one player, shows its URL on a black screen and ties play and stop to the screen
 * appearing and disappearing.
 */
#include "ios/platform/ui/MoviePlayer.h"

#include "ios/platform/MainLoop.h"
#include "ios/platform/NotificationCenter.h"
#include "ios/platform/ui/UILabel.h"

namespace {

// One setting serves every player and is read when play schedules its timer, so a change affects
// later plays only.
int64_t& playbackSetting() {
    static int64_t ms = MoviePlayerController::kDefaultPlaybackMs;
    return ms;
}

std::weak_ptr<MoviePlayerController>& currentPlayer() {
    static std::weak_ptr<MoviePlayerController> player;
    return player;
}

}  // namespace

MoviePlayerController::MoviePlayerController(std::string contentURL)
    : PlatformObject("MPMoviePlayerController"), m_url(std::move(contentURL)) {}

// The timer holds the player weakly: a player gone never finishes.
MoviePlayerController::~MoviePlayerController() = default;

void MoviePlayerController::setPlaybackMs(int64_t ms) { playbackSetting() = ms < 0 ? 0 : ms; }
int64_t MoviePlayerController::playbackMs() { return playbackSetting(); }

std::shared_ptr<MoviePlayerController> MoviePlayerController::current() {
    auto player = currentPlayer().lock();
    // A player that is still alive but no longer playing is not current.
    return player && player->isPlaying() ? player : nullptr;
}

void MoviePlayerController::play() {
    if (isPlaying()) return;
    m_prepared = true;
    m_playing = true;
    ++m_plays;
    currentPlayer() = weak_from_this();
    std::weak_ptr<MoviePlayerController> weak = weak_from_this();
    m_timer = MainLoop::main().after(playbackSetting(), [weak] {
        if (auto self = weak.lock()) {
            // The timer has already fired, so its id is cleared before finish would cancel it.
            self->m_timer = 0;
            self->finish(FinishReasonPlaybackEnded);
        }
    });
}

void MoviePlayerController::stop() { finish(FinishReasonUserExited); }

bool MoviePlayerController::finish(FinishReason reason) {
    if (!isPlaying()) return false;
    if (m_timer) MainLoop::main().cancel(m_timer);
    m_timer = 0;
    // Playing ends before the post, so an observer sees the player stopped and may play it again.
    m_playing = false;
    // Observers may drop the last reference to this player.
    auto keep = shared_from_this();
    NotificationCenter::defaultCenter().post(kPlaybackDidFinishNotification, this,
                                             {{kPlaybackDidFinishReasonKey, static_cast<int>(reason)}});
    return true;
}

MoviePlayerViewController::MoviePlayerViewController(std::string contentURL)
    : UIViewController("MPMoviePlayerViewController"),
      m_player(std::make_shared<MoviePlayerController>(std::move(contentURL))) {}

MoviePlayerViewController::~MoviePlayerViewController() = default;

void MoviePlayerViewController::loadView() {
    UIViewController::loadView();
    auto v = view();
    v->setBackgroundColor(Color{0, 0, 0, 1});
    const CGRect b = v->bounds();
    m_label = std::make_shared<UILabel>(CGRect(10, b.height() / 2 - 20, b.width() - 20, 40));
    m_label->setText(m_player->contentURL());
    m_label->setTextColor(Color{1, 1, 1, 1});
    m_label->setTextAlignment(UITextAlignmentCenter);
    m_label->setAdjustsFontSizeToFitWidth(true);
    m_label->setMinimumFontSize(8);
    m_label->setAutoresizingMask(UIView::AutoresizingFlexibleWidth | UIView::AutoresizingFlexibleTopMargin |
                                 UIView::AutoresizingFlexibleBottomMargin);
    v->addSubview(m_label);
}

void MoviePlayerViewController::viewDidAppear(bool) {
    if (m_player->shouldAutoplay()) m_player->play();
}

void MoviePlayerViewController::viewWillDisappear(bool) { m_player->stop(); }
