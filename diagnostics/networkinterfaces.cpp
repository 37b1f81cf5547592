#include "diagnostics/networkinterfaces.h"

void printNetworkInterfaces()
{
}
