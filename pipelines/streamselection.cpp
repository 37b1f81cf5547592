/*
 * Follows the pads a demultiplexer adds and steers the sound branch to the wanted language.
 * install sets the programme and connects the callbacks, so it has to run before the demultiplexer
 * adds pads. onPad notes what plays and lets takeBranch move the link when a later sound is the
 * wanted one. The callbacks and playing share their state under one mutex.
 */
#include "pipelines/streamselection.h"

#include <QDebug>

#include <gst/tag/tag.h>

#include "core/gstref.h"

namespace {
QString mediaTypeOf(GstPad *pad)
{
    // Current caps say what really flows; a pad that has none yet is asked what it could carry.
    // Without a usable answer the type is empty and the pad does not count as sound.
    GstCapsRef caps(gst_pad_get_current_caps(pad));
    if (!caps)
        caps.reset(gst_pad_query_caps(pad, nullptr));
    const Borrowed<const GstStructure> structure = caps && !gst_caps_is_empty(caps.get())
        ? gst_caps_get_structure(caps.get(), 0)
        : nullptr;
    return QString::fromUtf8(structure ? gst_structure_get_name(structure) : "");
}

// Two sounds of one format can share a branch: the media type and, for MPEG audio, its version.
QString formatOf(GstPad *pad)
{
    GstCapsRef caps(gst_pad_get_current_caps(pad));
    const Borrowed<const GstStructure> structure = caps && !gst_caps_is_empty(caps.get())
        ? gst_caps_get_structure(caps.get(), 0)
        : nullptr;
    // The version separates formats that share a media type: AAC is "audio/mpeg/4" and MP2
    // "audio/mpeg/1". Without the field it stays 0, so AC-3 gives "audio/x-ac3/0".
    gint version = 0;
    if (structure)
        gst_structure_get_int(structure, "mpegversion", &version);
    return mediaTypeOf(pad) + QLatin1Char('/') + QString::number(version);
}

// The stream's language tag (ISO 639-1 where one exists), empty when it has none.
QString languageOf(GstStream *stream)
{
    const GstTagListRef tags(stream ? gst_stream_get_tags(stream) : nullptr);
    GCharRef code;
    if (!tags || !gst_tag_list_get_string(tags.get(), GST_TAG_LANGUAGE_CODE, outRef(code)))
        return QString();
    // The holder has the string only after the call's full expression.
    if (!code)
        return QString();
    return QString::fromUtf8(code.get());
}

QStringList formsOf(const QString &language)
{
    // The tag and the link may use different codes for one language. For "de" the list is de, de,
    // deu, ger, so a link asking for "ger" matches; the repeated entry is harmless. An unknown
    // code keeps just its own form.
    const QByteArray code = language.toUtf8();
    QStringList forms {language};
    for (const char *form :
         {gst_tag_get_language_code_iso_639_1(code.constData()), gst_tag_get_language_code_iso_639_2T(code.constData()),
          gst_tag_get_language_code_iso_639_2B(code.constData())}) {
        if (form)
            forms << QString::fromLatin1(form);
    }
    return forms;
}

QString shownLanguage(const QString &language)
{
    // A code without a known name is shown as it is.
    const char *name = gst_tag_get_language_name(language.toUtf8().constData());
    return name ? QString::fromUtf8(name) : language;
}

// The demultiplexer's sound pad that is linked already, other than `except`.
GstObjectRef<GstPad> linkedAudioPad(GstElement *demux, GstPad *except)
{
    GstObjectRef<GstPad> found;
    GstIteratorRef pads(gst_element_iterate_src_pads(demux));
    GValueHolder item;
    // Ends at the first match or as soon as the iterator gives anything but an item, its end
    // included.
    while (!found && gst_iterator_next(pads.get(), item.get()) == GST_ITERATOR_OK) {
        const Borrowed<GstPad> pad = GST_PAD(g_value_get_object(item.get()));
        // The result takes a reference of its own, because resetting the item below drops the
        // iterator's.
        if (pad != except && gst_pad_is_linked(pad) && mediaTypeOf(pad).startsWith(QLatin1String("audio/")))
            found.reset(GST_PAD(gst_object_ref(pad)));
        g_value_reset(item.get());
    }
    return found;
}
} // namespace

StreamSelection::StreamSelection(const StreamChoice &choice)
    : m_choice(choice)
{
}

bool StreamSelection::install(GstElement *pipeline)
{
    const GstObjectRef<GstElement> demux(gst_bin_get_by_name(GST_BIN(pipeline), "demux"));
    if (!demux) {
        qWarning() << "Cannot choose the programme or the sound: the description has no demux";
        return false;
    }
    // Without a positive number the property is left alone and the demultiplexer picks the
    // programme.
    if (m_choice.program() > 0) {
        qInfo() << "Playing programme" << m_choice.program() << "of the stream, as the link asks";
        g_object_set(demux.get(), "program-number", m_choice.program(), nullptr);
    }
    // The callbacks get this object as a plain pointer and do not keep it alive.
    g_signal_connect(demux.get(), "pad-added", G_CALLBACK(pad_added_cb), this);
    // The end of the pads matters just for the warning that a wanted language did not come.
    if (m_choice.wantsLanguage())
        g_signal_connect(demux.get(), "no-more-pads", G_CALLBACK(no_more_pads_cb), this);
    return true;
}

PlayingStreams StreamSelection::playing() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_playing;
}

void StreamSelection::pad_added_cb(GstElement *demux, GstPad *pad, gpointer data)
{
    static_cast<StreamSelection *>(data)->onPad(demux, pad);
}

void StreamSelection::onPad(GstElement *demux, GstPad *pad)
{
    const GstObjectRef<GstStream> stream(gst_pad_get_stream(pad));
    const QString mediaType = mediaTypeOf(pad);
    // Held through takeBranch as well, so two pads cannot move the branch at once and playing sees
    // no half-finished change.
    std::lock_guard<std::mutex> lock(m_mutex);
    // Tried on each new pad, whatever its media type, until a stream id yields a number.
    if (stream && m_playing.program < 0)
        m_playing.program = StreamChoice::programOfStreamId(QString::fromUtf8(gst_stream_get_stream_id(stream.get())));
    if (!mediaType.startsWith(QLatin1String("audio/")))
        return;
    const QString language = languageOf(stream.get());
    const bool first = !m_audioSeen;
    m_audioSeen = true;
    // The first sound is taken as the one playing until the wanted language replaces it below.
    if (first)
        m_playing.language = language.isEmpty() ? QString() : shownLanguage(language);
    // The first match wins, so a second sound in the same language changes nothing. A sound
    // without a language tag cannot match.
    if (m_languageFound || language.isEmpty() || !m_choice.matches(formsOf(language)))
        return;
    // A first sound in the wanted language has no branch to take over: the usual handler links it.
    // With German first and English wanted, the English pad arrives second and goes through
    // takeBranch. When that fails, m_languageFound stays false and a later pad can still try.
    if (!first && !takeBranch(demux, pad, mediaType))
        return;
    m_languageFound = true;
    m_playing.language = shownLanguage(language);
    qInfo().noquote() << "Playing the sound in" << m_choice.language() << ", as the link asks";
}

bool StreamSelection::takeBranch(GstElement *demux, GstPad *pad, const QString &mediaType)
{
    const GstObjectRef<GstPad> linked = linkedAudioPad(demux, pad);
    // None: the first sound was not one a branch takes, and the graph's own handler links this one.
    if (!linked)
        return true;
    if (formatOf(linked.get()) != formatOf(pad)) {
        qWarning().noquote() << QStringLiteral("The sound in %1 is %2, the first sound another format: the first plays")
                                    .arg(m_choice.language(), mediaType);
        return false;
    }
    // The peer is the entrance of the sound branch. It must be fetched before the unlink, after
    // which the old pad no longer knows it.
    const GstObjectRef<GstPad> branch(gst_pad_get_peer(linked.get()));
    // A sink pad has one peer at a time, so the old link must go before the new one can be made.
    gst_pad_unlink(linked.get(), branch.get());
    if (gst_pad_link(pad, branch.get()) != GST_PAD_LINK_OK) {
        qWarning().noquote() << "Cannot link the sound in" << m_choice.language() << "; the first plays";
        // Restores the old link, so a refused pad does not leave the branch without sound.
        gst_pad_link(linked.get(), branch.get());
        return false;
    }
    return true;
}

void StreamSelection::no_more_pads_cb(GstElement *, gpointer data)
{
    auto *selection = static_cast<StreamSelection *>(data);
    std::lock_guard<std::mutex> lock(selection->m_mutex);
    // A stream without any sound gets no warning, since no first sound plays instead. The warning
    // also appears when the language came but its pad could not take the branch.
    if (!selection->m_languageFound && selection->m_audioSeen)
        qWarning().noquote() << "The stream has no sound in" << selection->m_choice.language()
                             << "; the first sound plays";
}
