#include "midifile.h"

#include <QFileInfo>

namespace MidiFile {

QString startPath(const QString &heldPath)
{
#ifdef Q_OS_WIN
    return heldPath;
#else
    return QLatin1Char('/') + heldPath;
#endif
}

bool isStartable(const QString &path)
{
    return QFileInfo::exists(path) && path.endsWith(QLatin1String(".mid"), Qt::CaseSensitive);
}

} // namespace MidiFile
