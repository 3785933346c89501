// The one-line status message of the status bar.
#pragma once

#include <string>

struct StatusMessage {
    std::string text;
    bool error = false;
};
