#pragma once

// Writes every network interface with its addresses to the log.
void printNetworkInterfaces();
