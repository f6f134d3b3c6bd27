// Download-and-verify through the updater's core, as the updater plugin runs it: streams the package from
// the stand-in server into a temporary file beside a stand-in executable, hashing as it arrives, checks the
// signature and renames the file over the executable. Prints the seconds taken and the peak resident size.
// Usage: bench-updater <package url> <signature file> <public key file> <ca file> <executable>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "text/base64.h"
#include "updater/updater.h"

namespace {

// The peak resident size of this program alone (getrusage's maximum survives exec from the parent's fork).
long peak_rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    return -1;
}

std::string base64_of_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::string bytes = text.str();
    return tavrin::base64_encode(bytes.data(), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s <url> <signature file> <public key file> <ca file> <executable>\n", argv[0]);
        return 2;
    }
    tavrin::UpdaterSettings settings{.pubkey = base64_of_file(argv[3]), .current_version = "0.0.0", .ca_file = argv[4]};
    tavrin::UpdateOffer offer{.version = "0.0.1", .url = argv[1], .signature = base64_of_file(argv[2])};
    uint64_t received = 0;
    tavrin::InstallProgress progress{.started = [](std::optional<uint64_t>) {},
                                     .chunk = [&](size_t n) { received += n; },
                                     .finished = [] {}};
    auto start = std::chrono::steady_clock::now();
    auto installed = tavrin::download_and_install(settings, offer, argv[5], progress);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!installed) {
        std::fprintf(stderr, "%s\n", installed.error().c_str());
        return 1;
    }
    std::printf("{\"seconds\": %.4f, \"bytes\": %llu, \"peak_rss_kib\": %ld}\n", seconds,
                static_cast<unsigned long long>(received), peak_rss_kib());
    return 0;
}
