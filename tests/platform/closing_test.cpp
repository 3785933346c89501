// Closing in bounded time: the clock runs out unless it is disarmed first, only the first
// arming counts, a file write that has begun holds it within its own bound, and SIGTERM
// and SIGINT reach the close request outside their handler.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "common/pending_writes.hpp"
#include "common/worker.hpp"
#include "platform/closing.hpp"
#include "support/fixtures.hpp"
#include "support/waiting.hpp"

namespace {

using namespace std::chrono_literals;

TEST(closing, the_deadline_runs_out_unless_disarmed_first) {
    std::atomic<int> expired = 0;
    {
        platform::ExitDeadline deadline;
        deadline.arm(10ms, [&] { ++expired; });
        deadline.arm(10ms, [&] { expired += 100; });  // ignored
        EXPECT_TRUE(fixture::wait_until([&] { return expired != 0; })) << "the clock did not run out";
    }
    EXPECT_EQ(expired, 1);

    // A closing that ends in time: disarming does not wait for the limit (an hour).
    platform::ExitDeadline deadline;
    deadline.arm(std::chrono::hours(1), [&] { expired += 10; });
    deadline.disarm();
    // Disarmed for good: a later arming lets its task go without running it. The task is
    // given up once nothing holds it, at once or after it has run.
    auto task = std::make_shared<int>();
    const std::weak_ptr<int> held = task;
    deadline.arm(1ms, [&expired, task = std::move(task)] { expired += 1000; });
    EXPECT_TRUE(fixture::wait_until([&] { return held.expired(); })) << "the task is still held";
    EXPECT_EQ(expired, 1);
}

TEST(closing, sigterm_and_sigint_run_the_close_request_and_the_old_handlers_come_back) {
    struct sigaction before {};
    sigaction(SIGTERM, nullptr, &before);
    std::atomic<int> requests = 0;
    {
        const platform::CloseSignals signals([&] { ++requests; });
        for (const int signal : {SIGTERM, SIGINT}) {
            const int expected = requests + 1;
            raise(signal);
            EXPECT_TRUE(fixture::wait_until([&] { return requests >= expected; })) << "signal " << signal;
            EXPECT_EQ(requests, expected) << "signal " << signal;
        }
    }
    struct sigaction after {};
    sigaction(SIGTERM, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

// A stand-in for a slow write (a large export to a USB stick): a real temporary file, half
// written, then held until the test lets it go on; renamed into place at the end.
class SlowWrite {
public:
    explicit SlowWrite(const fixture::TempDir& dir) : temp_(dir / ".image.png.part"), final_(dir / "image.png") {
        thread_ = std::get<worker::Thread>(worker::start("slow-write", {}, [this] { run(); }));
        EXPECT_TRUE(fixture::wait_until([&] { return begun_.load(); })) << "the write did not begin";
    }
    ~SlowWrite() {
        go_on_ = true;
        thread_.join();
    }
    void go_on() { go_on_ = true; }
    void join() { thread_.join(); }
    const std::filesystem::path& temp() const { return temp_; }
    const std::filesystem::path& final() const { return final_; }
    bool placed() const { return placed_.load(); }
    // The final file holds the whole content.
    bool complete() const {
        std::error_code ec;
        return std::filesystem::file_size(final_, ec) == kBytes && !ec;
    }

private:
    static constexpr size_t kBytes = 1 << 20;

    void run() {
        pending_writes::Write write("image.png");
        const int fd = write.create([&] { return ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); },
                                    [path = temp_] { ::unlink(path.c_str()); });
        if (fd < 0) return;
        const std::vector<char> half(kBytes / 2, 'x');
        bool written = ::write(fd, half.data(), half.size()) == ssize_t(half.size());
        begun_ = true;
        (void)fixture::wait_until([&] { return go_on_.load(); });
        written = written && ::write(fd, half.data(), half.size()) == ssize_t(half.size());
        ::close(fd);
        placed_ = written && ::rename(temp_.c_str(), final_.c_str()) == 0;
    }

    std::filesystem::path temp_, final_;
    std::atomic<bool> begun_{false}, go_on_{false}, placed_{false};
    worker::Thread thread_;
};

TEST(closing, concurrent_a_write_that_has_begun_finishes_before_the_deadline_ends_the_process) {
    fixture::TempDir dir;
    SlowWrite write(dir);
    std::atomic<bool> expired = false, complete_then = false;
    platform::ExitDeadline deadline;
    // The write may hold the clock as long as a wait of the tests: only a hang lets go of it.
    deadline.arm(0ms, [&] {
        complete_then = write.complete();
        expired = true;
    }, fixture::kWaitLimit);
    ASSERT_TRUE(fixture::wait_until([&] { return deadline.holding_for_writes() || expired.load(); }));
    EXPECT_FALSE(expired) << "the time was up while the write went on";
    write.go_on();
    ASSERT_TRUE(fixture::wait_until([&] { return expired.load(); }));
    EXPECT_TRUE(complete_then) << "the process would have ended with the file unwritten";
    EXPECT_FALSE(std::filesystem::exists(write.temp()));
}

TEST(closing, concurrent_a_write_longer_than_the_closing_waits_loses_its_temporary_file) {
    fixture::TempDir dir;
    SlowWrite write(dir);
    std::atomic<bool> expired = false, temp_then = true;
    {
        platform::ExitDeadline deadline;
        deadline.arm(0ms, [&] {
            temp_then = std::filesystem::exists(write.temp());
            expired = true;
        }, 20ms);
        ASSERT_TRUE(fixture::wait_until([&] { return expired.load(); }));
    }
    EXPECT_FALSE(temp_then) << "the temporary file stays when the process ends";
    write.go_on();
    write.join();
    EXPECT_FALSE(write.placed());
    EXPECT_FALSE(std::filesystem::exists(write.final()));

    // A closing that ends in time while it waits for a write stops waiting at once.
    SlowWrite next(dir);
    std::atomic<bool> ran = false;
    platform::ExitDeadline deadline;
    deadline.arm(0ms, [&] { ran = true; }, fixture::kWaitLimit);
    ASSERT_TRUE(fixture::wait_until([&] { return deadline.holding_for_writes(); }));
    deadline.disarm();
    EXPECT_FALSE(ran);
    EXPECT_FALSE(next.placed()) << "disarming waited for the write";
}

}  // namespace
