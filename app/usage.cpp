/*
 * Answers the help and version options on standard output before the program starts anything else.
 * printUsageOrVersion() scans the arguments and, for help, calls printUsage(), which puts the
 * fixed text together with the settings places and policy path that IniFileLoader reports. Those
 * places are therefore listed from the loader's own search order and not from a copy kept in the
 * text.
 */
#include "app/usage.h"

#include <QString>

#include <cstdio>
#include <cstring>

#include "app/inifileloader.h"
#include "buildinfo.h"

namespace {
// Ends with a colon because printUsage() continues it with the numbered places. Its closing words,
// "the last place below" and "the first of the other places", lean on the order of that list, so a
// change to the search order has to be checked against them. Keys, defaults and exit statuses are
// plain text here and must be kept in step by hand.
const char usageText[] =
    "Usage: tamso 'tamso://play?globalUrl=rtp://GROUP:PORT[&failoverUrl=...][&...]'\n"
    "       tamso --check 'tamso://play?...' [--seconds N] [--json]\n"
    "       tamso -h | --help | --version\n"
    "\n"
    "Tamso shows a live broadcast that arrives as IP multicast. It is normally opened\n"
    "from a link on the broadcast's web page; the link (a launch URL) names the\n"
    "broadcast's sources, for example:\n"
    "  tamso 'tamso://play?globalUrl=rtp://239.255.42.1:5004&failoverUrl=fec://239.255.42.2:6000'\n"
    "A later link is handed to the viewer that is already running.\n"
    "\n"
    "--check joins every multicast source of the link as the viewer would, for N\n"
    "seconds (10 by default), without a window or a display and without reaching a\n"
    "running viewer, and prints a line per source: joined or why not, packets and\n"
    "bytes per second, RTP loss, the time to the first packet (--json: a JSON summary).\n"
    "Exit status: 0 every multicast source received, 1 a source (or one of the four\n"
    "ports of a fec source) received nothing, 2 a source could not be joined, 3 a bad\n"
    "command line or a link without a multicast source.\n"
    "\n"
    "Keys and mouse in the window:\n"
    "  F11, F            full screen on and off (also the full-screen button, or a\n"
    "                    double-click on the picture)\n"
    "  Escape            leave full screen; close the statistics popup\n"
    "  M                 mute and unmute (unmuting comes back at 50 %)\n"
    "  Up, Down          volume up and down in steps of 10 (also the wheel over the\n"
    "                    volume slider)\n"
    "  Ctrl+Q            quit\n"
    "  Tab, Space        move between the toolbar's controls and press one\n"
    "  click on picture  the statistics popup\n"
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
    // Written with fputs() and not as a printf() format: the text contains a bare percent sign
    // ("50 %"), which printf() would take for a conversion.
    std::fputs(usageText, stdout);
    int number = 0;
    // Numbers start at 1, as the counter is raised before it is printed. The temporary behind
    // qPrintable() lives until the printf() call is over, which is long enough.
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
        // Whole arguments are compared, so "--help" inside a longer argument does not count. For
        // "--version -h" the version is printed and the help is not.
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
