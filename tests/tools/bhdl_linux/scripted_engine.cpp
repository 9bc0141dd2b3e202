// bhdl_linux with a scripted engine, for the program's tests: the first two
// arguments "--events FILE" name a file of events that the engine delivers
// from InitializeBL, one line each:
//   kind percentage name message [crcs=count,crc,...] [bb=bad,total]
// ("-" is an empty message); a line "fail" makes InitializeBL fail.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/bhdl_linux/bhdl.h"

// Plays a scripted list of events through the program's callback, so that its output and exit
// codes can be tested without a device. main takes off its own two arguments and gives the rest to
// bhdl::Run with an engine built here. Play wraps each usable line in a record and passes it to
// the callback before initialize returns; Deliver hands the record's event to bhdl::Notify.
struct DownloadNotification {
    bhdl::Event event;
};

namespace {

void Deliver(DownloadNotification* record) { bhdl::Notify(record->event); }

bool Play(const char* file, InstanceParam* param) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line == "fail") return false;
        std::istringstream words(line);
        std::string name, message, extra;
        BadBlockReport badBlocks{};
        ImageCrcReport crcs{};
        bhdl::Event event;
        // All four leading words are required: a blank or short line is skipped, which is why an
        // empty message needs a placeholder.
        if (!(words >> event.kind >> event.percentage >> name >> message)) continue;
        if (message == "-") message.clear();
        while (words >> extra) {
            std::vector<uint32_t> values;
            std::istringstream list(extra.substr(extra.find('=') + 1));
            for (std::string item; std::getline(list, item, ',');) values.push_back(std::strtoul(item.c_str(), nullptr, 0));
            if (extra.rfind("crcs=", 0) == 0 && !values.empty()) {
                crcs.ImageNum = values[0];
                // The count stays as written while at most 32 values are stored: crcs=40 with 32
                // values gives ImageNum 40 and fills images 0 to 31.
                for (size_t i = 1; i < values.size() && i <= 32; ++i) crcs.images[i - 1].crc = values[i];
            } else if (extra.rfind("bb=", 0) == 0 && values.size() == 2) {
                badBlocks.totalBadBlocks = values[0];
                badBlocks.totalBlocks = values[1];
            }
        }
        // The event only points at this iteration's locals, so the callback must be done with them
        // when it returns.
        event.name = name.c_str();
        event.message = message.c_str();
        event.badBlocks = &badBlocks;
        event.crcs = &crcs;
        DownloadNotification record{event};
        if (param->Callback != nullptr) param->Callback(&record);
    }
    // A file that is empty or cannot be opened also ends here, as success with no events.
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || std::strcmp(argv[1], "--events") != 0) return 2;
    const char* file = argv[2];
    bhdl::BhdlEngine engine;
    engine.initialize = [file](InstanceParam* param) { return Play(file, param); };
    engine.terminate = [] {
        std::puts("scripted TerminateBL");
        return true;
    };
    engine.callback = Deliver;
    std::vector<const char*> args{argv[0]};
    for (int i = 3; i < argc; ++i) args.push_back(argv[i]);
    return bhdl::Run(static_cast<int>(args.size()), args.data(), engine);
}
