#include "tools/report/broadcastsummary.h"

#include <algorithm>

SessionTotals SessionSummary::totals() const
{
    if (!hasEnd)
        return fromReceptions;
    SessionTotals t = fromEnd;
    // A failover record can arrive when its session's end says fewer (or has none to say).
    t.failovers = std::max(fromEnd.failovers, fromReceptions.failovers);
    return t;
}
