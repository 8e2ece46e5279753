#include "CsInstanceLock.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/PrivateFiles.h"

QString CsInstanceLock::LockFilePath(const QString& strFolder)
{
    return strFolder + "/VQRManager.lock";
}

CsInstanceLock::CsInstanceLock(const QString& strFolder)
{
    if (strFolder.isEmpty()) return;
    if (!QDir(strFolder).exists()) vqr::platform::makePrivateFolder(QFile::encodeName(strFolder).toStdString());
    const QByteArray path = QFile::encodeName(LockFilePath(strFolder));
    // Close-on-exec: the adb server and the services the program starts must not keep the
    // lock after the program has ended.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        // No lock to be had (a read-only folder): the start is not refused for it.
        std::fprintf(stderr, "VQRManager: cannot open %s: %s\n", path.constData(), std::strerror(errno));
        return;
    }
    int result;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        m_bHeldElsewhere = errno == EWOULDBLOCK;
        if (!m_bHeldElsewhere) std::fprintf(stderr, "VQRManager: cannot lock %s: %s\n", path.constData(), std::strerror(errno));
        ::close(fd);
        return;
    }
    m_fd = fd;
}

CsInstanceLock::~CsInstanceLock()
{
    if (m_fd >= 0) ::close(m_fd);   // closing releases the lock
}
