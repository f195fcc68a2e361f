#include <gtest/gtest.h>

#include <QLockFile>

#include "core/instance_lock.h"

using Claim = InstanceLock::Claim;

// Only a lock another process holds means another Pelmo: a file that cannot be made says why.
TEST(InstanceLock, AFailureToTakeTheLockSaysWhatHappened) {
    struct Case {
        QLockFile::LockError error;
        bool writable;
        qint64 bytesFree;
        Claim expected;
    };
    const Case cases[] = {
        {QLockFile::NoError, true, 1 << 30, Claim::taken},
        {QLockFile::LockFailedError, true, 1 << 30, Claim::heldByAnother},
        // Another Pelmo holds it, even on a full disk.
        {QLockFile::LockFailedError, true, 0, Claim::heldByAnother},
        {QLockFile::PermissionError, false, 1 << 30, Claim::notWritable},
        // Qt reports a write that ran out of space as unknown.
        {QLockFile::UnknownError, true, 0, Claim::diskFull},
        {QLockFile::UnknownError, true, 100, Claim::diskFull},
        {QLockFile::UnknownError, false, 1 << 30, Claim::notWritable},
        {QLockFile::UnknownError, true, 1 << 30, Claim::failed},
        {QLockFile::UnknownError, true, -1, Claim::failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.error << " " << c.writable << " " << c.bytesFree);
        EXPECT_EQ(InstanceLock::classify(c.error, c.writable, c.bytesFree), c.expected);
    }
}
