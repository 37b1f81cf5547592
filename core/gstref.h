#pragma once

#include <memory>
#include <utility>

#include <gst/gst.h>

// Owning holders for GStreamer and GLib references. Each releases its reference where it
// goes out of scope, so an early return leaks nothing; release() hands the reference on.
// This is the one file that calls the release functions.

// A pointer the holder of it does not own: GStreamer lends it (a message's source, a GValue's
// object, an element's factory, a caps' structure) or a bin holds it (an element added to a
// pipeline). It is never released and is good only while its owner lives. Locals and members
// that keep such a pointer are declared with it; a plain pointer parameter is borrowed too.
template <typename T>
using Borrowed = T *;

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
struct StructureFree
{
    void operator()(GstStructure *structure) const { gst_structure_free(structure); }
};
struct MessageUnref
{
    void operator()(GstMessage *message) const { gst_message_unref(message); }
};
struct IteratorFree
{
    void operator()(GstIterator *iterator) const { gst_iterator_free(iterator); }
};
struct ErrorFree
{
    void operator()(GError *error) const { g_error_free(error); }
};
struct Free
{
    void operator()(gpointer memory) const { g_free(memory); }
};
struct MainLoopUnref
{
    void operator()(GMainLoop *loop) const { g_main_loop_unref(loop); }
};
struct SourceDestroyUnref
{
    void operator()(GSource *source) const
    {
        g_source_destroy(source);
        g_source_unref(source);
    }
};
struct TagListUnref
{
    void operator()(GstTagList *tags) const { gst_tag_list_unref(tags); }
};
struct OptionContextFree
{
    void operator()(GOptionContext *context) const { g_option_context_free(context); }
};
struct FeatureListFree
{
    void operator()(GList *list) const { gst_plugin_feature_list_free(list); }
};
struct ObjectListFree
{
    void operator()(GList *list) const { g_list_free_full(list, g_object_unref); }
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

// A GstObject or anything derived from it: elements, pads, buses, factories, plug-ins.
template <typename T>
using GstObjectRef = std::unique_ptr<T, GstRefDeleters::ObjectUnref>;
// A plain GObject that is no GstObject.
template <typename T>
using GObjectRef = std::unique_ptr<T, GstRefDeleters::GObjectUnref>;
using GstCapsRef = std::unique_ptr<GstCaps, GstRefDeleters::CapsUnref>;
// A structure of one's own: a copy, or one a property getter returned.
using GstStructureRef = std::unique_ptr<GstStructure, GstRefDeleters::StructureFree>;
using GstTagListRef = std::unique_ptr<GstTagList, GstRefDeleters::TagListUnref>;
using GstMessageRef = std::unique_ptr<GstMessage, GstRefDeleters::MessageUnref>;
using GstIteratorRef = std::unique_ptr<GstIterator, GstRefDeleters::IteratorFree>;
using GErrorRef = std::unique_ptr<GError, GstRefDeleters::ErrorFree>;
using GCharRef = std::unique_ptr<gchar, GstRefDeleters::Free>;
using GMainLoopRef = std::unique_ptr<GMainLoop, GstRefDeleters::MainLoopUnref>;
// A source that may be attached: it is taken off its main context before the unref, so its
// callback never runs again once the holder lets go.
using GSourceRef = std::unique_ptr<GSource, GstRefDeleters::SourceDestroyUnref>;
using GOptionContextRef = std::unique_ptr<GOptionContext, GstRefDeleters::OptionContextFree>;
// A list of registry features with a reference on each, as the registry's queries return it.
using GstFeatureListRef = std::unique_ptr<GList, GstRefDeleters::FeatureListFree>;
// A list of GObjects with a reference on each, as GIO's resolver returns its addresses.
using GObjectListRef = std::unique_ptr<GList, GstRefDeleters::ObjectListFree>;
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

// A GValue that is unset where it goes out of scope; an iterator or a property getter
// fills it through get().
class GValueHolder
{
public:
    GValueHolder() = default;
    GValueHolder(const GValueHolder &) = delete;
    GValueHolder &operator=(const GValueHolder &) = delete;
    ~GValueHolder()
    {
        if (G_IS_VALUE(&m_value))
            g_value_unset(&m_value);
    }

    GValue *get() { return &m_value; }

private:
    GValue m_value = G_VALUE_INIT;
};

// A probe on a pad, and the pad it is on: the probe is removed before the pad's reference
// goes, so a guard that has gone leaves no callback behind.
class GstPadProbeGuard
{
public:
    GstPadProbeGuard() = default;
    // Adds the probe; an empty guard when it could not be added (`destroy` runs on `data`
    // whenever GStreamer took it, as for any probe).
    GstPadProbeGuard(GstObjectRef<GstPad> pad, GstPadProbeType mask, GstPadProbeCallback callback, gpointer data,
                     GDestroyNotify destroy)
    {
        if (!pad)
            return;
        m_id = gst_pad_add_probe(pad.get(), mask, callback, data, destroy);
        if (m_id)
            m_pad = std::move(pad);
    }
    GstPadProbeGuard(GstPadProbeGuard &&other) noexcept
        : m_pad(std::move(other.m_pad))
        , m_id(std::exchange(other.m_id, 0))
    {
    }
    GstPadProbeGuard &operator=(GstPadProbeGuard &&other) noexcept
    {
        if (this != &other) {
            reset();
            m_pad = std::move(other.m_pad);
            m_id = std::exchange(other.m_id, 0);
        }
        return *this;
    }
    ~GstPadProbeGuard() { reset(); }

    explicit operator bool() const { return m_pad != nullptr; }
    Borrowed<GstPad> pad() const { return m_pad.get(); }

    void reset()
    {
        if (m_pad)
            gst_pad_remove_probe(m_pad.get(), m_id);
        m_pad.reset();
        m_id = 0;
    }

private:
    GstObjectRef<GstPad> m_pad;
    gulong m_id = 0;
};
