// The one-line status message of the status bar.
#pragma once

#include <optional>
#include <string>

struct StatusMessage {
    std::string text;
    bool error = false;
};

// An action that has worked and has nothing of its own to say clears the line: what it
// said of an earlier action (a comparison that found nothing, a refusal) would describe a
// screen that is gone. The error flag stays as it was.
inline void clear_status_text(std::optional<StatusMessage>& status) {
    if (status) status->text.clear();
}
