// The window a grey picture is shown through (`Window`): the frame's own, a cell's, the
// export's, an MPR plane's, a preset's.
#pragma once

struct Window {
    double centre = 0;
    double width = 0;

    bool operator==(const Window&) const = default;
};
