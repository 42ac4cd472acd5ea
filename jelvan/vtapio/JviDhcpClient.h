#pragma once
// The DHCP client of a TAP interface without a configured VIP: its own
// thread "dhcp client thread" runs the set-uid helper qubrix-dhcpc (in the
// program directory) on the interface, which runs the system's DHCP client
// once; the DHCP messages themselves cross the overlay through the switch.
// A run that got no lease is logged and run again after a pause that
// doubles up to a bound, until one succeeds or the client goes: destroying
// it ends a run in progress and the thread. A run that our helpers refused
// (they said why on standard error: an address outside the VIP ranges, or
// one another interface holds, an interface not the caller's) is not run
// again: the refusal callback gets their words and the thread ends.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "JipHIT.h"
#include "JpsThread.h"

namespace jelvan {

class JviDhcpClient {
public:
    using Ptr = std::shared_ptr<JviDhcpClient>;
    struct Run;

    // Called once, on the client's thread, when the helpers refused.
    using RefusedFn = std::function<void(const std::string& why)>;

    // Starts the thread and the first run; empty when no thread could be
    // made ("unable to create dhpc client thread" logged).
    static Ptr create(const JipHIT::ConstPtr& ownHit, const std::string& tapName, RefusedFn refused = nullptr);
    // What a failed run's standard error says of it: our helpers' lines
    // joined (JviHelperText::ourLines), or empty when only the system's
    // client spoke (no lease came: worth another run).
    static std::string refusalIn(const std::string& stderrText);

    JviDhcpClient(const JipHIT::ConstPtr& ownHit, const std::string& tapName);
    virtual ~JviDhcpClient();
    JviDhcpClient(const JviDhcpClient&) = delete;
    JviDhcpClient& operator=(const JviDhcpClient&) = delete;

    // The pause before the next run after that many failed runs in a row.
    static std::uint32_t retryDelayMs(unsigned failures);
    // qubrix-dhcpc in the directory of the running program.
    static std::string getStrDhcpClientPath();

private:
    static void my_main(const std::shared_ptr<Run>& run, const std::string& path, const std::string& tapName,
                        const RefusedFn& refused);

    JipHIT::ConstPtr mOwnHit;
    std::string mTapName;
    JpsThread::Ptr mThread;
    std::shared_ptr<Run> mRun;
};

}  // namespace jelvan
