#include "pipelines/rtpfecclient.h"
