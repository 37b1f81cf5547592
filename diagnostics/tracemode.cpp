// Packet trace mode: counts the datagrams of one group and shows them in the trace window.
#include "app/tamsoapp.h"

void TamsoApp::runTraceMode()
{
}

void TamsoApp::processPendingDatagrams()
{
}
