#pragma once

// The start body the window sends, made with its own encoders.

#include "songbytes.h"

#include "control/remoterequest.h"

#include <optional>

namespace ServerTest {

// The body for these choices: form-encoded for a live start, multipart with
// `song` as the part "file" (named song.mid) for a playback.
inline Remote::Body windowBody(const QString &mode, const QString &style,
                               const QString &instrument = QStringLiteral("no"),
                               const std::optional<CustomRules> &rules = std::nullopt,
                               const QByteArray &song = QByteArray::fromStdString(songBytes(4)))
{
    Remote::StartRequest request;
    request.mode = mode;
    request.playInstrument = instrument;
    request.style = style;
    request.customRules = rules;
    const Remote::Fields fields = Remote::startFields(request);
    if (mode == QLatin1String("playback"))
        return Remote::multipartBody(fields, Remote::FilePart{QStringLiteral("song.mid"), song});
    return Remote::formBody(fields);
}

} // namespace ServerTest
