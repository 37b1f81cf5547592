/*
 * Registers a source element that claims the protocols read by the registry's sources, apart from
 * http and https, and ranks it above them, so that GStreamer picks it when a source is made for
 * such an address. The element accepts the address, then fails its first state change with an
 * error on the bus, so nothing is read. Installing gathers the protocols and their highest rank,
 * fills the shared protocol table and only then registers the type, because registration reads
 * that table.
 */
#include "pipelines/weburiguard.h"

#include <QByteArray>
#include <QDebug>
#include <QSet>
#include <QString>

#include <gst/gst.h>

#include <algorithm>

#include "core/gstref.h"
#include "core/hostportsettings.h"

namespace {
// Every protocol some source element of the registry reads, but http and https.
gchar **guarded_protocols = nullptr;

struct TamsoRefusingSrc
{
    // Must stay the first member: the casts between the element and this struct rely on both
    // starting at the same address.
    GstElement parent;
    gchar *uri;
};

struct TamsoRefusingSrcClass
{
    GstElementClass parent_class;
};

GType tamso_refusing_src_get_type();
void tamso_refusing_src_uri_handler_init(gpointer iface, gpointer data);

G_DEFINE_TYPE_WITH_CODE(TamsoRefusingSrc, tamso_refusing_src, GST_TYPE_ELEMENT,
                        G_IMPLEMENT_INTERFACE(GST_TYPE_URI_HANDLER, tamso_refusing_src_uri_handler_init))

GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

GstStateChangeReturn tamso_refusing_src_change_state(GstElement *element, GstStateChange transition)
{
    // The refusal comes at the first step out of NULL, so the element never becomes ready; the
    // other transitions go to the parent class.
    if (transition == GST_STATE_CHANGE_NULL_TO_READY) {
        auto *self = reinterpret_cast<TamsoRefusingSrc *>(element);
        qWarning() << "Web stream: refused to read" << self->uri << ": only http and https addresses are read";
        GST_ELEMENT_ERROR(element, RESOURCE, OPEN_READ, ("refused to read %s: only http and https", self->uri),
                          (nullptr));
        return GST_STATE_CHANGE_FAILURE;
    }
    return GST_ELEMENT_CLASS(tamso_refusing_src_parent_class)->change_state(element, transition);
}

void tamso_refusing_src_finalize(GObject *object)
{
    // The element owns its copy of the address; the local holder frees it on leaving, and the
    // parent's finalize must still run.
    GCharRef uri(reinterpret_cast<TamsoRefusingSrc *>(object)->uri);
    G_OBJECT_CLASS(tamso_refusing_src_parent_class)->finalize(object);
}

void tamso_refusing_src_class_init(TamsoRefusingSrcClass *klass)
{
    GstElementClass *element_class = GST_ELEMENT_CLASS(klass);
    G_OBJECT_CLASS(klass)->finalize = tamso_refusing_src_finalize;
    element_class->change_state = tamso_refusing_src_change_state;
    gst_element_class_add_static_pad_template(element_class, &src_template);
    gst_element_class_set_static_metadata(element_class, "Refusing source", "Source",
                                          "Takes addresses that are not http or https and reads none", "Tamso");
}

void tamso_refusing_src_init(TamsoRefusingSrc *self)
{
    self->uri = nullptr;
    gst_element_add_pad(GST_ELEMENT(self), gst_pad_new_from_static_template(&src_template, "src"));
}

GstURIType tamso_refusing_src_uri_get_type(GType)
{
    return GST_URI_SRC;
}

const gchar *const *tamso_refusing_src_uri_get_protocols(GType)
{
    return guarded_protocols;
}

gchar *tamso_refusing_src_uri_get_uri(GstURIHandler *handler)
{
    // The caller frees what it gets, so it is handed a copy; before an address is set this is
    // null.
    return g_strdup(reinterpret_cast<TamsoRefusingSrc *>(handler)->uri);
}

// Takes any address, so that no other source is tried for it.
gboolean tamso_refusing_src_uri_set_uri(GstURIHandler *handler, const gchar *uri, GError **)
{
    auto *self = reinterpret_cast<TamsoRefusingSrc *>(handler);
    // Holds the previous address until the new one is copied, so both may even be the same string.
    GCharRef old(self->uri);
    self->uri = g_strdup(uri);
    return TRUE;
}

void tamso_refusing_src_uri_handler_init(gpointer g_iface, gpointer)
{
    auto *iface = static_cast<GstURIHandlerInterface *>(g_iface);
    iface->get_type = tamso_refusing_src_uri_get_type;
    iface->get_protocols = tamso_refusing_src_uri_get_protocols;
    iface->get_uri = tamso_refusing_src_uri_get_uri;
    iface->set_uri = tamso_refusing_src_uri_set_uri;
}

// The protocols the guard must take, and the highest rank among their sources.
QStringList protocolsToGuard(guint *highestRank)
{
    QSet<QString> protocols;
    *highestRank = 0;
    const GstFeatureListRef factories(
        gst_element_factory_list_get_elements(GST_ELEMENT_FACTORY_TYPE_SRC, GST_RANK_NONE));
    for (GList *item = factories.get(); item; item = item->next) {
        auto *factory = GST_ELEMENT_FACTORY(item->data);
        if (gst_element_factory_get_uri_type(factory) != GST_URI_SRC)
            continue;
        const gchar *const *names = gst_element_factory_get_uri_protocols(factory);
        for (; names && *names; ++names) {
            const QString name = QString::fromUtf8(*names).toLower();
            // Skipped before the rank is compared, so a source that reads only http or https does
            // not raise the guard's rank.
            if (HostPortSettings::isWebScheme(name))
                continue;
            protocols.insert(name);
            *highestRank = std::max(*highestRank, gst_plugin_feature_get_rank(GST_PLUGIN_FEATURE(factory)));
        }
    }
    QStringList sorted = protocols.values();
    sorted.sort();
    return sorted;
}
} // namespace

bool WebUriGuard::install()
{
    // Runs once, on the first call, even with several threads; the result is kept, so a failed
    // registration is not tried again.
    static const bool installed = []() {
        guint highestRank = 0;
        const QStringList protocols = protocolsToGuard(&highestRank);
        // One zeroed slot more than there are protocols: with three of them, the fourth stays null
        // and ends the list for whoever walks it.
        guarded_protocols = g_new0(gchar *, protocols.size() + 1);
        for (int i = 0; i < protocols.size(); ++i)
            guarded_protocols[i] = g_strdup(protocols.at(i).toUtf8().constData());
        // If the highest rank among the guarded sources is 256, this one registers with 257 and
        // comes before them.
        if (!gst_element_register(nullptr, "tamsorefusingsrc", highestRank + 1, tamso_refusing_src_get_type())) {
            qWarning() << "Web stream: cannot guard the addresses that are not http or https";
            return false;
        }
        qDebug() << "Web stream: addresses of" << protocols.join(QLatin1Char(' ')) << "are refused";
        return true;
    }();
    return installed;
}
