/*
 * Reads the options with getopt, checks them together and then makes one call to encrypt_file or
 * decrypt_file. Numbers start as -1 and paths as null, so a missing option fails the same check as
 * a bad value.
 */
#include "device/sealtool/sealtool_cli.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "device/flashlib/mnv.h"
#include "device/platform/log.h"

namespace {

void usage()
{
    std::fputs("usage: sealtool(must include all four parameters)\n", stdout);
    std::fputs("\t-e encrypt(1) or decrypt(0)\n", stdout);
    std::fputs("\t-t type_raw(0 mnv, 3 mep)\n", stdout);
    std::fputs("\t-s src address\n", stdout);
    std::fputs("\t-d dst address\n", stdout);
}

// A whole decimal number, or -1 (unset) for an empty or other text.
int number(const char* text)
{
    if (!text || !*text)
        return -1;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // The whole text must be used up and the value must fit 0 to 255: "3" gives 3, while "12x" and
    // "256" give -1.
    if (*end != '\0' || value < 0 || value > 255)
        return -1;
    return static_cast<int>(value);
}

bool given(const char* text)
{
    return text && *text;
}

}  // namespace

int sealtool_main(int argc, char** argv)
{
    set_log_tag("SEALTOOL");
    int encrypt = -1;
    int type = -1;
    const char* source = nullptr;
    const char* destination = nullptr;
    // Silences getopt's own messages and restarts it at the first argument, so that an earlier
    // parse in the same process has no effect.
    opterr = 0;
    optind = 1;
    for (int option; (option = getopt(argc, argv, "e:t:s:d:")) != -1;) {
        switch (option) {
        case 'e':
            encrypt = number(optarg);
            break;
        case 't':
            type = number(optarg);
            break;
        case 's':
            source = optarg;
            break;
        case 'd':
            destination = optarg;
            break;
        default:
            usage();
            return 1;
        }
    }
    // Counts words, not options. In the joined form (-e1) one word is a whole option, so three
    // words can pass here; the chain below then finds what is missing.
    if (argc - 1 < 3) {
        usage();
        return 1;
    }
    std::printf("b_encrypt:%d, vrd_type:%d, src:%s, dest:%s\n", encrypt, type, source ? source : "(null)",
                destination ? destination : "(null)");
    // The first failing option in the order -e, -t, -s, -d gives the message: -e 2 with -t 9
    // reports just -e.
    const char* bad = encrypt != 0 && encrypt != 1 ? "bad -e value\n"
                      : type != 0 && type != 3     ? "bad -t value\n"
                      : !given(source)             ? "bad -s value\n"
                      : !given(destination)        ? "bad -d value\n"
                                                   : nullptr;
    if (bad) {
        // Standard output may be buffered, so it is flushed to keep the parameter line ahead of
        // the error when both go to one place.
        std::fflush(stdout);
        std::fputs(bad, stderr);
        usage();
        return 1;
    }
    const char* action = encrypt ? "encrypt" : "decrypt";
    const int rc = encrypt ? encrypt_file(source, destination, type) : decrypt_file(source, destination, type);
    if (rc < 0) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s failed\n", action);
        return 1;
    }
    std::printf("%s success!\n", action);
    return 0;
}
