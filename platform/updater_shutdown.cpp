#include "platform/updater_shutdown.h"

#include <atomic>

#include "quoraxlib/Thread.h"
#include "quoraxlib/log.h"

namespace desktop {

class UpdaterShutdown::Sequence final : public quoraxlib::Thread {
public:
    Sequence(CanShutdown canShutdown, ShutdownRequest shutdownRequest, AfterExit afterExit)
        : Thread(L"PavoUpdater", 0),
          canShutdown_(std::move(canShutdown)),
          shutdownRequest_(std::move(shutdownRequest)),
          afterExit_(std::move(afterExit)) {}

    bool finished() const { return finished_.load(); }

protected:
    int run() override {
        if (canShutdown_()) {
            shutdownRequest_();
            afterExit_();
        } else {
            QLOG(L"The program is not closing, so the update is left for later.");
        }
        finished_.store(true);
        return 0;
    }

private:
    CanShutdown canShutdown_;
    ShutdownRequest shutdownRequest_;
    AfterExit afterExit_;
    std::atomic<bool> finished_{false};
};

UpdaterShutdown::UpdaterShutdown() = default;

UpdaterShutdown::~UpdaterShutdown() {
    join();
}

bool UpdaterShutdown::start(CanShutdown canShutdown, ShutdownRequest shutdownRequest, AfterExit afterExit) {
    if (sequence_ && !sequence_->finished()) {
        QLOG(L"The program is closing for an update already.");
        return false;
    }
    join();
    auto sequence =
        std::make_unique<Sequence>(std::move(canShutdown), std::move(shutdownRequest), std::move(afterExit));
    if (!sequence->resume()) {
        QLOG(L"Unable to start the updater's thread.");
        return false;
    }
    sequence_ = std::move(sequence);
    return true;
}

void UpdaterShutdown::join() {
    if (!sequence_)
        return;
    sequence_->join();
    sequence_.reset();
}

}  // namespace desktop
