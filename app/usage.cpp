#include "app/usage.h"

#include <QString>

#include <cstdio>
#include <cstring>

#include "app/inifileloader.h"
#include "buildinfo.h"

namespace {
const char usageText[] =
    "Usage: tamso 'tamso://play?globalUrl=rtp://GROUP:PORT[&failoverUrl=...][&...]'\n"
    "       tamso -h | --help | --version\n"
    "\n"
    "Tamso shows a live broadcast that arrives as IP multicast. It is normally opened\n"
    "from a link on the broadcast's web page; the link (a launch URL) names the\n"
    "broadcast's sources, for example:\n"
    "  tamso 'tamso://play?globalUrl=rtp://239.255.42.1:5004&failoverUrl=fec://239.255.42.2:6000'\n"
    "A later link is handed to the viewer that is already running.\n"
    "\n"
    "Logs (off unless switched on by appLog or jsonLog in tamso.ini, or appLog or\n"
    "perfLog in the link):\n"
    "  ~/tamso-app.log   text log\n"
    "  ~/tamso-app.json  reception records\n"
    "Settings: tamso.ini. The site-wide defaults (the last place below) are read first;\n"
    "the user's file, the first of the other places that holds one, is merged over them\n"
    "key by key:\n";

const char guideText[] = "Guide: man tamso, and /usr/share/doc/tamso/README.md\n";

void printUsage()
{
    std::fputs(usageText, stdout);
    int number = 0;
    for (IniFileLoader::Place place : IniFileLoader::searchOrder())
        std::printf("  %d. %s\n", ++number, qPrintable(IniFileLoader::describe(place)));
    std::printf("The site policy, %s, is read last: no file, variable or link\n"
                "changes a key it sets.\n",
                qPrintable(IniFileLoader::policyPath()));
    std::fputs(guideText, stdout);
}
} // namespace

bool printUsageOrVersion(int argc, char **argv)
{
    // The first of them wins; a launch URL never looks like one of them.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            printUsage();
            return true;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("tamso %s (build %s)\n", TAMSO_VERSION_TEXT, TAMSO_COMMIT_ID);
            return true;
        }
    }
    return false;
}
