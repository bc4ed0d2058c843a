#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <QWidget>

class QPushButton;

namespace qv {

class TClientDataSet;

/// @brief The query-by-example control: criteria per field of a bound dataset; its click
/// action lets the form set the parameters, adds the criteria to the dataset's command
/// text and opens it.
///
/// A criterion is a value (equality), a prefix or pattern with "*" (LIKE), or a comparison
/// with a leading ">", "<", ">=", "<=", "<>" or "=". Values become SQL literals (numbers
/// checked, text quoted with quotes doubled, dates as 'YYYY-MM-DD HH:MM:SS'); only fields of
/// the dataset, never those of ExcluirCampos, take criteria. With SQLUpperCase text is
/// compared upper-cased.
class TQSDBQbe final : public QWidget {
    Q_OBJECT

  public:
    explicit TQSDBQbe(QWidget* parent = nullptr);

    TClientDataSet* DataSet() const { return m_dataSet; }
    /// @brief Binds the dataset; its command text at that moment is the base the criteria
    /// are added to.
    void SetDataSet(TClientDataSet* dataSet);

    bool SQLUpperCase = false;
    /// @brief Field names separated by ";" or "," that take no criterion.
    QString ExcluirCampos;

    /// @brief The criterion of a field ("" for none).
    QString Criterio(const QString& fieldName) const {
        return m_criteria.value(fieldName.toUpper());
    }
    /// @throws Exception (General) for a field the dataset does not have or one excluded.
    void SetCriterio(const QString& fieldName, const QString& criterion);
    void LimpiarCriterios();
    /// @brief "Quitar filtro": no criteria, then the click action.
    void QuitarFiltro();
    /// @brief True while any field has a criterion.
    bool TieneCriterios() const { return !m_criteria.isEmpty(); }
    /// @brief The criteria as a reader sees them, by the fields' labels in dataset order:
    /// "Cuenta 5105*; Naturaleza D"; empty without criteria.
    QString DescripcionCriterios() const;

    /// @brief The fields that may take a criterion, in dataset order.
    QStringList CamposConsultables() const;

    /// @brief The command text with the criteria added. Amounts may be typed as the grid
    /// shows them, with thousands separators in groups of three.
    /// @throws Exception (General) for a value that does not fit its field, naming the field's
    /// label and what it expects.
    QString ConstruirConsulta() const;

    /// @brief The click action: OnSetupParametros, then the dataset opened again with the
    /// criteria added to its command text. Errors of the query reach the caller, and the
    /// records listed before stay. OK in the criteria dialog lists again
    /// the same way.
    void Click();

  signals:
    /// @brief First thing of the click action, before the query text is built: the form
    /// sets the dataset's parameters. An error of a handler (connected directly) ends the
    /// click and reaches its caller; the dataset is then left as it was.
    void OnSetupParametros();

  private:
    void editCriteria();
    void criteriaChanged();
    bool isExcluded(const QString& fieldName) const;

    TClientDataSet* m_dataSet = nullptr;
    QString m_baseText;
    QMap<QString, QString> m_criteria; ///< upper-cased field name -> criterion
    QPushButton* m_consultar = nullptr;
    QPushButton* m_criterios = nullptr;
    QPushButton* m_quitar = nullptr;
};

} // namespace qv
