#include "pipelines/debugcategory.h"

GST_DEBUG_CATEGORY_STATIC(tamso_debug);

GstDebugCategory *tamsoDebugCategory()
{
    // Once, even when the first to log is a streaming thread (the FEC builder's callbacks).
    static GstDebugCategory *const category = [] {
        GST_DEBUG_CATEGORY_INIT(tamso_debug, "tamso", 0, "Tamso viewer");
        return tamso_debug;
    }();
    return category;
}
