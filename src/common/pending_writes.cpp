// File writes through a temporary file renamed into place, and the wait for them when
// the program closes.
#include "common/pending_writes.hpp"

#include <cerrno>
#include <condition_variable>
#include <list>
#include <mutex>

namespace pending_writes {

namespace {

struct Entry {
    unsigned long long id;
    std::string what;
    std::function<void()> remove;  // empty until the temporary file exists
    bool given_up = false;
};

struct Registry {
    std::mutex mutex;
    std::condition_variable idle;  // notified when an entry goes
    std::list<Entry> writes;       // in the order they began
    unsigned long long next_id = 0;
};

// Never destroyed: writes on threads of their own may outlive main's statics.
Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

}  // namespace

Write::Write(std::string what) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    id_ = r.next_id++;
    r.writes.push_back(Entry{id_, std::move(what), {}});
}

Write::~Write() {
    Registry& r = registry();
    {
        std::lock_guard lock(r.mutex);
        r.writes.remove_if([&](const Entry& e) { return e.id == id_; });
    }
    r.idle.notify_all();
}

int Write::create(const std::function<int()>& open, std::function<void()> remove) {
    Registry& r = registry();
    // Under the lock, so that giving up cannot fall between creating the file and
    // recording how to remove it.
    std::lock_guard lock(r.mutex);
    Entry* entry = nullptr;
    for (Entry& e : r.writes)
        if (e.id == id_) entry = &e;
    if (!entry || entry->given_up) {
        errno = ECANCELED;
        return -1;
    }
    const int fd = open();
    if (fd >= 0) entry->remove = std::move(remove);
    return fd;
}

std::optional<std::string> in_progress() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (r.writes.empty()) return std::nullopt;
    return r.writes.front().what;
}

bool wait_until_idle(std::chrono::milliseconds limit) {
    Registry& r = registry();
    std::unique_lock lock(r.mutex);
    return r.idle.wait_for(lock, limit, [&] { return r.writes.empty(); });
}

void give_up() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    for (Entry& e : r.writes) {
        e.given_up = true;
        if (!e.remove) continue;
        try {
            e.remove();
        } catch (...) {
        }
        e.remove = nullptr;
    }
}

}  // namespace pending_writes
