#pragma once

// "-h", "--help" or "--version" among the arguments: prints the text to standard output and
// returns true, so the program can end before anything else starts (no display is needed).
// Any other command line returns false and keeps its meaning.
bool printUsageOrVersion(int argc, char **argv);
