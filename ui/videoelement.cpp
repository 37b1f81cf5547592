#include "ui/videoelement.h"

VideoElement::VideoElement() = default;

VideoElement::~VideoElement() = default;

void VideoElement::setPipeline(GstElement *pipeline)
{
    Q_UNUSED(pipeline)
}
