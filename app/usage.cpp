#include "app/usage.h"

#include <cstdio>
#include <cstring>

#include "buildinfo.h"

namespace {
const char usageText[] =
    "Usage: tamso 'tamso://play?globalUrl=rtp://GROUP:PORT[&failoverUrl=...][&...]'\n"
    "       tamso --help | --version\n"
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
    "Settings: tamso.ini in the current folder or the home folder.\n"
    "Guide: man tamso, and /usr/share/doc/tamso/README.md\n";
}

bool printUsageOrVersion(int argc, char **argv)
{
    if (argc != 2)
        return false;
    if (std::strcmp(argv[1], "--help") == 0) {
        std::fputs(usageText, stdout);
        return true;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        std::printf("tamso %s (build %s)\n", TAMSO_VERSION_TEXT, TAMSO_COMMIT_ID);
        return true;
    }
    return false;
}
