#pragma once

// "--help" or "--version" as the only argument: prints the text to standard output and
// returns true, so the program can end before anything else starts. Any other
// command line returns false and keeps its meaning.
bool printUsageOrVersion(int argc, char **argv);
