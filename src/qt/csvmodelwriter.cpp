/*
 * Streams a table from an item model into a file as quoted text, holding no copy of the rows.
 * Callers set the model and add the columns first; write() then goes through the column list once
 * for the titles and once more per row. The row count is read once, so the model must not change
 * while write() runs.
 */
#include "csvmodelwriter.h"

#include <QAbstractItemModel>
#include <QFile>
#include <QTextStream>

CSVModelWriter::CSVModelWriter(const QString& filename, QObject* parent)
    : QObject(parent), filename(filename), model(nullptr)
{
}

void CSVModelWriter::setModel(const QAbstractItemModel* model)
{
    this->model = model;
}

void CSVModelWriter::addColumn(const QString& title, int column, int role)
{
    columns.append(Column{title, column, role});
}

// Every value is quoted, so commas and line breaks inside it need no escaping; only the
// quote character itself is doubled.
static void writeValue(QTextStream& f, const QString& value)
{
    QString escaped = value;
    escaped.replace(QLatin1Char('"'), QLatin1String("\"\""));
    f << "\"" << escaped << "\"";
}

static void writeSep(QTextStream& f)
{
    f << ",";
}

static void writeNewline(QTextStream& f)
{
    f << "\n";
}

bool CSVModelWriter::write()
{
    QFile file(filename);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Truncate))
        return false;
    QTextStream out(&file);

    // Without a model the count is 0: the file still gets its header line.
    const int numRows = model ? model->rowCount(QModelIndex()) : 0;

    for (int i = 0; i < columns.size(); ++i) {
        if (i != 0)
            writeSep(out);
        writeValue(out, columns[i].title);
    }
    writeNewline(out);

    for (int j = 0; j < numRows; ++j) {
        for (int i = 0; i < columns.size(); ++i) {
            if (i != 0)
                writeSep(out);
            const QVariant data = model->index(j, columns[i].column).data(columns[i].role);
            writeValue(out, data.toString());
        }
        writeNewline(out);
    }

    // Text waiting in the stream has to reach the file before it closes, or the error check below
    // could miss it.
    out.flush();
    file.close();
    return file.error() == QFile::NoError;
}
