// The CSV writer against files committed beside the tests, byte for byte: quoting,
// doubled quotes, commas and line feeds inside values, empty variants, the header alone,
// no columns, UTF-8 without a byte-order mark; and the failures it must report.
#include "test_util.h"

#include "csvmodelwriter.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>

namespace {

QByteArray Committed(const char* name)
{
    QFile f(QStringLiteral(QUARNEL_QT_TEST_DATA_DIR "/") + QString::fromLatin1(name));
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("missing test data file");
    return f.readAll();
}

QByteArray Written(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("not written");
    return f.readAll();
}

// Four rows over three columns (a file of no columns: five empty lines); column 0 also holds a kind text under Qt::UserRole.
void FillModel(QStandardItemModel& model)
{
    struct Row {
        const char* label;
        QVariant address, amount, kind;
    };
    const Row rows[] = {
        {"a\"b\"c", QString("QAddr1"), QString("1.50"), QString("R")},
        {"x,y", QString("QAddr2"), QVariant(), QString("S")},
        {"line\nfeed", QString(""), -0.25, QVariant()},
        {"Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac", QString("QAddr4"), 42, QString("R")},
    };
    model.setColumnCount(3);
    for (const Row& row : rows) {
        QList<QStandardItem*> items;
        auto* label = new QStandardItem(QString::fromUtf8(row.label));
        if (row.kind.isValid())
            label->setData(row.kind, Qt::UserRole);
        items << label;
        for (const QVariant& v : {row.address, row.amount}) {
            auto* item = new QStandardItem;
            if (v.isValid())
                item->setData(v, Qt::DisplayRole);
            items << item;
        }
        model.appendRow(items);
    }
}

} // namespace

class CSVModelWriterTests : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;

private Q_SLOTS:
    void rowsQuotedByteForByte()
    {
        QStandardItemModel model;
        FillModel(model);
        const QString path = dir.filePath("rows.csv");
        CSVModelWriter writer(path);
        writer.setModel(&model);
        writer.addColumn("Label", 0, Qt::EditRole);
        writer.addColumn("Address", 1, Qt::EditRole);
        writer.addColumn("Amount", 2, Qt::DisplayRole);
        writer.addColumn("Kind", 0, Qt::UserRole);
        QVERIFY(writer.write());
        const QByteArray bytes = Written(path);
        QCOMPARE(bytes, Committed("csv_rows.csv"));
        QVERIFY(!bytes.startsWith("\xef\xbb\xbf"));
        QVERIFY(!bytes.contains('\r'));

        // An existing, longer file is replaced, not overwritten in place.
        QFile longer(path);
        QVERIFY(longer.open(QIODevice::WriteOnly));
        longer.write(QByteArray(4096, 'z'));
        longer.close();
        QVERIFY(writer.write());
        QCOMPARE(Written(path), Committed("csv_rows.csv"));
    }

    void headerOnlyWithoutRowsOrModel()
    {
        QStandardItemModel empty;
        empty.setColumnCount(2);
        for (const QAbstractItemModel* model : {static_cast<const QAbstractItemModel*>(nullptr),
                                                static_cast<const QAbstractItemModel*>(&empty)}) {
            const QString path = dir.filePath(model ? "empty.csv" : "nomodel.csv");
            CSVModelWriter writer(path);
            if (model)
                writer.setModel(model);
            writer.addColumn("Label", 0, Qt::EditRole);
            writer.addColumn("Address", 1, Qt::EditRole);
            QVERIFY(writer.write());
            QCOMPARE(Written(path), Committed("csv_header_only.csv"));
        }
    }

    void noColumnsWritesEmptyLines()
    {
        QStandardItemModel model;
        FillModel(model);
        const QString path = dir.filePath("nocolumns.csv");
        CSVModelWriter writer(path);
        writer.setModel(&model);
        QVERIFY(writer.write());
        QCOMPARE(Written(path), Committed("csv_no_columns.csv"));
    }

    void failuresReported()
    {
        QStandardItemModel model;
        FillModel(model);
        auto attempt = [&](const QString& path) {
            CSVModelWriter writer(path);
            writer.setModel(&model);
            writer.addColumn("Label", 0, Qt::EditRole);
            return writer.write();
        };
        // A directory that does not exist: nothing is created.
        const QString missing = dir.filePath("no/such/dir/out.csv");
        QVERIFY(!attempt(missing));
        QVERIFY(!QFile::exists(missing));
        QVERIFY(!QFile::exists(dir.filePath("no")));

        // A read-only file keeps its contents (root ignores the permission; skip there).
        const QString readOnly = dir.filePath("readonly.csv");
        {
            QFile f(readOnly);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("keep\n");
        }
        QFile::setPermissions(readOnly, QFileDevice::ReadOwner);
        if (QFileInfo(readOnly).isWritable()) {
            qWarning("running as root: the read-only case is not checked");
        } else {
            QVERIFY(!attempt(readOnly));
            QCOMPARE(Written(readOnly), QByteArray("keep\n"));
        }

        // A directory in place of the file.
        QVERIFY(!attempt(dir.path()));

        // The device refuses the bytes: the error shows once the file is closed.
        if (QFile::exists("/dev/full"))
            QVERIFY(!attempt("/dev/full"));
    }
};

QUARNEL_QT_TEST_SUITE(CSVModelWriter, CSVModelWriterTests);
#include "csvmodelwriter_tests.moc"
