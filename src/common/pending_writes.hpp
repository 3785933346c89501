// Files being written: each is written whole into a temporary file and then renamed into
// place. A closing program waits for the writes that have begun, within a bound, and
// removes the temporary file of any it cannot wait for, so that closing never leaves half
// a file behind, neither at the chosen name nor beside it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace pending_writes {

// How long a closing waits for writes that have begun, counted from the close request.
inline constexpr std::chrono::seconds kClosingWait{10};

// One write in progress, from its construction to its destruction: it counts as begun
// before its temporary file exists, so that a closing never gives up between the two.
class Write {
public:
    // `what`: the name the user knows the file by ("image.png"), for the status line.
    explicit Write(std::string what);
    ~Write();
    Write(const Write&) = delete;
    Write& operator=(const Write&) = delete;

    // Creates the temporary file: `open` returns its descriptor (−1 with errno set), and
    // `remove` deletes it should the closing give the write up while it is registered (the
    // rename that places the file may have won the race: removing then finds nothing).
    // Once the closing has given this write up, nothing is created: −1 with errno
    // ECANCELED.
    int create(const std::function<int()>& open, std::function<void()> remove);

private:
    unsigned long long id_;
};

// The name of the earliest write still in progress; nothing when none is.
std::optional<std::string> in_progress();

// Waits until no write is in progress, for at most `limit`; true when none is.
bool wait_until_idle(std::chrono::milliseconds limit);

// Gives up every write in progress: their temporary files are removed, and none of them
// creates one any more. For the end of a closing that cannot wait any longer.
void give_up();

}  // namespace pending_writes
