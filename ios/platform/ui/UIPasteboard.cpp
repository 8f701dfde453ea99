/*
 * A function-local static gives one pasteboard created on first use.
 */
#include "ios/platform/ui/UIPasteboard.h"

UIPasteboard& UIPasteboard::generalPasteboard() {
    static UIPasteboard board;
    return board;
}
