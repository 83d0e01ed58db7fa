// A link's work with its line's note: what opening the port found is kept until the job under
// way ends, and goes out with that job's lines, in their order.
#include "app/fleet/link_line.hpp"

#include <chrono>
#include <string>
#include <utility>

#include "app/unit/held_line.hpp"
#include "device/line_transport.hpp"
#include "device/scan.hpp"

namespace mixer {
namespace {

class NotedWork : public LinkWork {
public:
    NotedWork(std::shared_ptr<std::string> note, std::unique_ptr<LinkWork> work)
        : note_(std::move(note)), work_(std::move(work)) {}

    JobEnd run(int unit, const Stopped& stopped) override {
        JobEnd end = work_->run(unit, stopped);
        if (!note_->empty()) end.notes.push_back(std::exchange(*note_, {}));
        return end;
    }

private:
    std::shared_ptr<std::string> note_;  // written when the line opens, on this worker's thread
    std::unique_ptr<LinkWork> work_;
};

}  // namespace

std::unique_ptr<LinkWork> workOnLine(const device::LinkOptions& link,
                                     const MakeTransport& makeTransport, bool scanWait,
                                     const WorkOnLine& make) {
    auto note = std::make_shared<std::string>();
    std::unique_ptr<device::Transport> given = makeTransport ? makeTransport(link) : nullptr;
    auto line = holdLine(
        given ? std::move(given) : device::makeLineTransport(link),
        [note, scanWait](device::Transport& opened) {
            const auto latency = opened.portLatency();
            if (scanWait)
                opened.setTimeout(std::chrono::milliseconds(device::defaultScanTimeoutMs(latency)));
            if (latency) *note = device::latencyNote(*latency);
        });
    return std::make_unique<NotedWork>(std::move(note), make(std::move(line)));
}

}  // namespace mixer
