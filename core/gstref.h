#pragma once

#include <memory>

#include <gst/gst.h>

// Owning holders for GStreamer and GLib references. Each releases its reference where it
// goes out of scope, so an early return leaks nothing; release() hands the reference on.

namespace GstRefDeleters {
struct ObjectUnref
{
    void operator()(gpointer object) const { gst_object_unref(object); }
};
struct GObjectUnref
{
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct CapsUnref
{
    void operator()(GstCaps *caps) const { gst_caps_unref(caps); }
};
struct ErrorFree
{
    void operator()(GError *error) const { g_error_free(error); }
};
struct Free
{
    void operator()(gpointer memory) const { g_free(memory); }
};
struct FeatureListFree
{
    void operator()(GList *list) const { gst_plugin_feature_list_free(list); }
};
struct StopUnref
{
    void operator()(GstElement *element) const
    {
        gst_element_set_state(element, GST_STATE_NULL);
        gst_object_unref(element);
    }
};
} // namespace GstRefDeleters

// A GstObject or anything derived from it: elements, pads, buses.
template <typename T>
using GstObjectRef = std::unique_ptr<T, GstRefDeleters::ObjectUnref>;
// A plain GObject that is no GstObject.
template <typename T>
using GObjectRef = std::unique_ptr<T, GstRefDeleters::GObjectUnref>;
using GstCapsRef = std::unique_ptr<GstCaps, GstRefDeleters::CapsUnref>;
using GErrorRef = std::unique_ptr<GError, GstRefDeleters::ErrorFree>;
using GCharRef = std::unique_ptr<gchar, GstRefDeleters::Free>;
// A list of registry features with a reference on each, as the registry's queries return it.
using GstFeatureListRef = std::unique_ptr<GList, GstRefDeleters::FeatureListFree>;
// A pipeline that may be running: GStreamer wants it in the NULL state before its last
// reference goes, so the holder stops it first.
using GstPipelineRef = std::unique_ptr<GstElement, GstRefDeleters::StopUnref>;

// A new object comes from a factory or the parser with a floating reference: this makes it
// an ordinary one, for a holder to own.
template <typename T>
T *sinkFloating(T *object)
{
    return object ? static_cast<T *>(gst_object_ref_sink(object)) : nullptr;
}

// Lets a C function fill a holder through its out-parameter:
//     gst_message_parse_error(message, outRef(error), outRef(debug));
// The holder takes the value at the end of the full expression.
template <typename Holder>
class OutRef
{
public:
    using Pointer = typename Holder::pointer;

    explicit OutRef(Holder &holder)
        : m_holder(holder)
    {
    }
    OutRef(const OutRef &) = delete;
    OutRef &operator=(const OutRef &) = delete;
    ~OutRef() { m_holder.reset(m_value); }

    operator Pointer *() { return &m_value; }

private:
    Holder &m_holder;
    Pointer m_value = nullptr;
};

template <typename Holder>
OutRef<Holder> outRef(Holder &holder)
{
    return OutRef<Holder>(holder);
}
