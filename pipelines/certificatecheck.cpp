/*
 * Wraps the system's TLS database in a GObject subclass that passes each query on and reports the
 * certificate chains it refuses. create() builds the wrapper around the default database and gives
 * it a weak reference to the pipeline. When a chain gets a nonzero verdict, verify_chain() has
 * post_refusal() log it and put an error on the pipeline's bus, at most one for each wrapper. Host
 * and problem travel in a named details structure, which parse() recognises by that name and reads
 * back, so both sides must agree on the name and the fields.
 */
#include "pipelines/certificatecheck.h"

// GIO names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

#include <QDebug>
#include <QStringList>

namespace {
const char *const detailsName = "tamso-untrusted-certificate";

QString hostOf(GSocketConnectable *identity)
{
    if (!identity)
        return QStringLiteral("the server");
    if (G_IS_NETWORK_ADDRESS(identity))
        return QString::fromUtf8(g_network_address_get_hostname(G_NETWORK_ADDRESS(identity)));
    if (G_IS_NETWORK_SERVICE(identity))
        return QString::fromUtf8(g_network_service_get_domain(G_NETWORK_SERVICE(identity)));
    const GCharRef text(g_socket_connectable_to_string(identity));
    return QString::fromUtf8(text.get());
}
} // namespace

// A GTlsDatabase that hands every question to the system's and watches the verdicts.
struct TamsoCertificateCheck
{
    // Must stay first: GObject treats a pointer to the instance as a pointer to its parent type.
    GTlsDatabase parent;
    // An owned reference: create() hands it over and finalize() releases it.
    GTlsDatabase *system;
    // The pipeline the refusals are posted on; it may go first.
    GWeakRef pipeline;
    // 0 until the first refusal claims the right to post; accessed atomically, as chains may be
    // checked on several threads at once.
    gint posted;
};

struct TamsoCertificateCheckClass
{
    GTlsDatabaseClass parentClass;
};

// Also defines tamso_certificate_check_parent_class, which finalize() needs to chain up.
G_DEFINE_TYPE(TamsoCertificateCheck, tamso_certificate_check, G_TYPE_TLS_DATABASE)

namespace {
TamsoCertificateCheck *check_of(GTlsDatabase *database)
{
    return reinterpret_cast<TamsoCertificateCheck *>(database);
}

void post_refusal(TamsoCertificateCheck *check, const QString &host, GTlsCertificateFlags flags)
{
    const QString problem = CertificateCheck::problemText(flags);
    const QString text = QStringLiteral("the certificate of %1 is not trusted (%2)").arg(host, problem);
    qWarning().noquote() << "Web stream:" << text;
    // One refusal a pipeline: the sources that try again say nothing new.
    if (!g_atomic_int_compare_and_exchange(&check->posted, 0, 1))
        return;
    // Yields a strong reference, or null once the pipeline is gone, so the pipeline cannot be
    // destroyed while the message is being posted.
    const GstObjectRef<GstElement> pipeline(static_cast<GstElement *>(g_weak_ref_get(&check->pipeline)));
    if (!pipeline)
        return;
    const GErrorRef error(
        g_error_new_literal(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_OPEN_READ, text.toUtf8().constData()));
    // The structure copies both strings, so the toUtf8() temporaries need to last only for this
    // statement. The message then takes ownership of the structure, which is why it is not freed
    // here.
    GstStructure *details = gst_structure_new(detailsName, "host", G_TYPE_STRING, host.toUtf8().constData(), "problem",
                                              G_TYPE_STRING, problem.toUtf8().constData(), nullptr);
    gst_element_post_message(
        pipeline.get(), gst_message_new_error_with_details(GST_OBJECT(pipeline.get()), error.get(), nullptr, details));
}

GTlsCertificateFlags verify_chain(GTlsDatabase *database, GTlsCertificate *chain, const gchar *purpose,
                                  GSocketConnectable *identity, GTlsInteraction *interaction,
                                  GTlsDatabaseVerifyFlags flags, GCancellable *cancellable, GError **error)
{
    TamsoCertificateCheck *check = check_of(database);
    const GTlsCertificateFlags verdict = g_tls_database_verify_chain(check->system, chain, purpose, identity,
                                                                     interaction, flags, cancellable, error);
    if (verdict != 0)
        post_refusal(check, hostOf(identity), verdict);
    // Returned as received: watching must not change what the connection accepts.
    return verdict;
}

gchar *create_certificate_handle(GTlsDatabase *database, GTlsCertificate *certificate)
{
    return g_tls_database_create_certificate_handle(check_of(database)->system, certificate);
}

GTlsCertificate *lookup_certificate_for_handle(GTlsDatabase *database, const gchar *handle,
                                               GTlsInteraction *interaction, GTlsDatabaseLookupFlags flags,
                                               GCancellable *cancellable, GError **error)
{
    // A handle means something only to the database that made it, so creating and looking up
    // handles both go to the system's.
    return g_tls_database_lookup_certificate_for_handle(check_of(database)->system, handle, interaction, flags,
                                                        cancellable, error);
}

GTlsCertificate *lookup_certificate_issuer(GTlsDatabase *database, GTlsCertificate *certificate,
                                           GTlsInteraction *interaction, GTlsDatabaseLookupFlags flags,
                                           GCancellable *cancellable, GError **error)
{
    return g_tls_database_lookup_certificate_issuer(check_of(database)->system, certificate, interaction, flags,
                                                    cancellable, error);
}

GList *lookup_certificates_issued_by(GTlsDatabase *database, GByteArray *issuer, GTlsInteraction *interaction,
                                     GTlsDatabaseLookupFlags flags, GCancellable *cancellable, GError **error)
{
    return g_tls_database_lookup_certificates_issued_by(check_of(database)->system, issuer, interaction, flags,
                                                        cancellable, error);
}

void finalize(GObject *object)
{
    TamsoCertificateCheck *check = check_of(G_TLS_DATABASE(object));
    // Adopts the reference held by the instance and drops it on leaving this function.
    const GObjectRef<GTlsDatabase> system(check->system);
    // GLib keeps the address of a weak reference on record, so it must be cleared before the
    // instance's memory is freed.
    g_weak_ref_clear(&check->pipeline);
    G_OBJECT_CLASS(tamso_certificate_check_parent_class)->finalize(object);
}
} // namespace

static void tamso_certificate_check_class_init(TamsoCertificateCheckClass *klass)
{
    G_OBJECT_CLASS(klass)->finalize = finalize;
    GTlsDatabaseClass *database = G_TLS_DATABASE_CLASS(klass);
    // GTlsDatabase's default asynchronous methods run these synchronous ones on a worker thread,
    // so the asynchronous calls pass through here as well.
    database->verify_chain = verify_chain;
    database->create_certificate_handle = create_certificate_handle;
    database->lookup_certificate_for_handle = lookup_certificate_for_handle;
    database->lookup_certificate_issuer = lookup_certificate_issuer;
    database->lookup_certificates_issued_by = lookup_certificates_issued_by;
}

static void tamso_certificate_check_init(TamsoCertificateCheck *check)
{
    check->system = nullptr;
    // Runs inside g_object_new(), before create() sets the pipeline: g_weak_ref_set() needs an
    // initialised reference.
    g_weak_ref_init(&check->pipeline, nullptr);
    check->posted = 0;
}

GObjectRef<GTlsDatabase> CertificateCheck::create(GstElement *pipeline)
{
    GObjectRef<GTlsDatabase> system(g_tls_backend_get_default_database(g_tls_backend_get_default()));
    if (!system) {
        qWarning() << "Web stream: this system has no trust store for certificates";
        return {};
    }
    auto *check = static_cast<TamsoCertificateCheck *>(g_object_new(tamso_certificate_check_get_type(), nullptr));
    // release() gives up the holder's ownership without dropping the reference, which now belongs
    // to the check.
    check->system = system.release();
    // Weak, because the pipeline's sources hold this database: a strong reference would close a
    // cycle and keep both alive.
    g_weak_ref_set(&check->pipeline, pipeline);
    return GObjectRef<GTlsDatabase>(G_TLS_DATABASE(check));
}

// Joins the phrases in table order, whatever the flags' values: expired together with a bad
// identity gives "it is made out to another name; it has expired".
QString CertificateCheck::problemText(unsigned flags)
{
    static const struct
    {
        GTlsCertificateFlags flag;
        const char *text;
    } problems[] = {
        {G_TLS_CERTIFICATE_UNKNOWN_CA, "no authority this computer trusts has signed it"},
        {G_TLS_CERTIFICATE_BAD_IDENTITY, "it is made out to another name"},
        {G_TLS_CERTIFICATE_NOT_ACTIVATED, "it is not valid yet"},
        {G_TLS_CERTIFICATE_EXPIRED, "it has expired"},
        {G_TLS_CERTIFICATE_REVOKED, "it has been revoked"},
        {G_TLS_CERTIFICATE_INSECURE, "its signature is too weak"},
    };
    QStringList found;
    for (const auto &problem : problems) {
        if (flags & problem.flag)
            found.append(QString::fromLatin1(problem.text));
    }
    // Zero, or only flags without a row in the table, ends here, so the text is never empty.
    if (found.isEmpty())
        found.append(QStringLiteral("it cannot be checked"));
    return found.join(QStringLiteral("; "));
}

// The message must be an error message. The outputs are written only when true is returned.
bool CertificateCheck::parse(GstMessage *error, QString *host, QString *problem)
{
    const GstStructure *details = nullptr;
    gst_message_parse_error_details(error, &details);
    if (!details || !gst_structure_has_name(details, detailsName))
        return false;
    *host = QString::fromUtf8(gst_structure_get_string(details, "host"));
    *problem = QString::fromUtf8(gst_structure_get_string(details, "problem"));
    return true;
}
