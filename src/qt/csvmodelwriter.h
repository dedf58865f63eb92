// Writes the rows of an item model to a comma-separated file for spreadsheets: a header
// line of the column titles, then one line per row of the model's root, every value in
// double quotes (inner quotes doubled), lines ended by a single line feed, the locale's
// text encoding and no byte-order mark. The transaction list, the report page and the
// address book hand it the proxy the user sees, so the file holds the visible rows in
// their visible order.
//
// GUI thread (it reads the model). The model is not owned.
#ifndef QUARNEL_QT_CSVMODELWRITER_H
#define QUARNEL_QT_CSVMODELWRITER_H

#include <QList>
#include <QObject>
#include <QString>

class QAbstractItemModel;

class CSVModelWriter : public QObject
{
    Q_OBJECT

public:
    explicit CSVModelWriter(const QString& filename, QObject* parent = nullptr);

    void setModel(const QAbstractItemModel* model);
    // Output columns come in the order added; several may read one model column.
    void addColumn(const QString& title, int column, int role = Qt::EditRole);

    // Replaces the file. False when it cannot be opened (nothing written) or reports an
    // error once closed (it may then be incomplete).
    bool write();

private:
    QString filename;
    const QAbstractItemModel* model;

    struct Column {
        QString title;
        int column;
        int role;
    };
    QList<Column> columns;
};

#endif
