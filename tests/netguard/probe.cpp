// netguard-probe: the browser's guard proxy on its own, for tests and benchmarks.
//   netguard-probe --allow-private 0|1 [--port-file PATH] [--hosts FILE]
// Once listening it writes its port N to the port file, then prints "port N", and runs until
// SIGTERM or SIGINT.
// With --hosts, names are looked up only in FILE (lines "name addr..." or "name error"), so a
// test never sends a DNS query; a name missing from it does not resolve.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/runtime.hpp"
#include "netguard/netguard.hpp"

namespace {

namespace asio = boost::asio;

int usage() {
    std::cerr << "usage: netguard-probe --allow-private 0|1 [--port-file PATH] [--hosts FILE]\n";
    return 2;
}

class HostsTable {
public:
    // One line per name: its addresses in order, or the word "error" for a failing look-up.
    static std::optional<HostsTable> load(const std::string& path) {
        std::ifstream in(path);
        if (!in) return std::nullopt;
        HostsTable table;
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string name;
            if (!(words >> name)) continue;
            Entry entry;
            std::string word;
            while (words >> word) {
                if (word == "error") {
                    entry.fails = true;
                    continue;
                }
                boost::system::error_code error;
                const auto ip = asio::ip::make_address(word, error);
                if (error) return std::nullopt;
                auto target = netguard::target_from_name(ip.to_string());
                entry.addresses.push_back(std::get<net::IpAddress>(target));
            }
            table.entries_[name] = std::move(entry);
        }
        return table;
    }

    std::expected<std::vector<net::IpAddress>, std::error_code> lookup(const std::string& name) const {
        const auto found = entries_.find(name);
        if (found == entries_.end() || found->second.fails) {
            return std::unexpected(std::make_error_code(std::errc::host_unreachable));
        }
        return found->second.addresses;
    }

private:
    struct Entry {
        std::vector<net::IpAddress> addresses;
        bool fails = false;
    };
    std::map<std::string, Entry> entries_;
};

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    std::optional<bool> allow_private;
    std::string port_file;
    std::string hosts_file;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--allow-private" && (value == "0" || value == "1")) {
            allow_private = value == "1";
        } else if (name == "--port-file") {
            port_file = value;
        } else if (name == "--hosts") {
            hosts_file = value;
        } else {
            return usage();
        }
    }
    if (!allow_private || argc % 2 == 0) return usage();

    netguard::Lookup lookup = netguard::system_lookup;
    if (!hosts_file.empty()) {
        auto table = HostsTable::load(hosts_file);
        if (!table) {
            std::cerr << "netguard-probe: cannot read hosts file " << hosts_file << "\n";
            return 1;
        }
        lookup = [table = std::move(*table)](const std::string& name, std::uint16_t) {
            return table.lookup(name);
        };
    }

    auto runtime = async::Runtime::build();
    if (!runtime) {
        std::cerr << "netguard-probe: " << runtime.error() << "\n";
        return 1;
    }
    auto proxy = netguard::GuardProxy::start(*allow_private, lookup);
    if (!proxy) {
        std::cerr << "netguard-probe: " << proxy.error().message() << "\n";
        return 1;
    }
    const auto port = proxy->address().port();
    if (!port_file.empty()) {
        // Written whole, then renamed, so a waiting test never reads half a number.
        const std::string partial = port_file + ".partial";
        std::ofstream(partial) << port << "\n";
        std::filesystem::rename(partial, port_file);
    }
    std::cout << "port " << port << std::endl;
    (*runtime)->block_on([]() -> asio::awaitable<void> {
        asio::signal_set signals(co_await asio::this_coro::executor, SIGTERM, SIGINT);
        co_await signals.async_wait(asio::use_awaitable);
    }());
    return 0;
}
