// The wallet file's writes made to fail as on a full disk (FailDbWritesForTests, declared
// in test/reset_hooks.h), for tests that show what a refused write leaves behind: a scope
// that ends the failures however it is left, and the file's records to compare before
// and after.
#ifndef QUARNEL_TEST_FAILING_WRITES_H
#define QUARNEL_TEST_FAILING_WRITES_H

#include "db.h"
#include "test/db_test_util.h"
#include "test/reset_hooks.h"

#include <cerrno>
#include <string>
#include <vector>

namespace db_test {

// While it lives, nAfter more record writes, erases and transaction commits succeed and
// every later one fails with nError; its end lets them through again, also when an
// assertion or an exception leaves the scope early.
class ScopedFailingWrites
{
public:
    explicit ScopedFailingWrites(int nAfter, int nError = ENOSPC) { FailDbWritesForTests(nAfter, nError); }
    ~ScopedFailingWrites() { FailDbWritesForTests(-1, 0); }
    ScopedFailingWrites(const ScopedFailingWrites&) = delete;
    ScopedFailingWrites& operator=(const ScopedFailingWrites&) = delete;
};

// fn's result, with the writes failing after nAfter successful ones while it runs.
template <typename Fn>
auto WithWritesFailingAfter(int nAfter, Fn fn) -> decltype(fn())
{
    const ScopedFailingWrites failing(nAfter);
    return fn();
}

// Every record of the file (AllRecords), then the file detached again, so that the
// reading handle leaves nothing behind that a later comparison would see.
inline std::vector<CDBEnv::KeyValPair> RecordsDetached(const std::string& strFile)
{
    std::vector<CDBEnv::KeyValPair> vRecords = AllRecords(strFile);
    bitdb.Flush(false);
    return vRecords;
}

} // namespace db_test

#endif // QUARNEL_TEST_FAILING_WRITES_H
