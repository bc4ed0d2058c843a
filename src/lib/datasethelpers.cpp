/*
 * Finds datasets by name in the application's object tree, looks up grid columns, and cuts or
 * rewrites clauses of SQL text. A dataset leads to its module through the registry, which
 * TDataSetComponent fills on construction and clears on destruction; BuscarDataset then searches
 * by name from the application object down. The text helpers search an upper-cased copy of equal
 * length and cut the original at the positions found. VerOrden passes its list through
 * checkOrderingList before it touches the query.
 */
#include "datasethelpers.h"

#include "framework/applicationobject.h"
#include "framework/dbgrid.h"
#include "platform/clientdataset.h"
#include "platform/error.h"
#include "platform/field.h"
#include "platform/query.h"
#include "platform/text.h"

#include <mutex>
#include <unordered_map>

namespace qv {
namespace {

// Which component stands for each dataset: datasets are not objects of the component tree,
// so their owner is found through here.
class ComponentRegistry {
  public:
    // A second registration of the same dataset replaces the first, so the newest component stands
    // for it.
    void add(const TDataSet* dataSet, TDataSetComponent* component) {
        std::lock_guard lock(m_mutex);
        m_components[dataSet] = component;
    }

    void remove(const TDataSet* dataSet, const TDataSetComponent* component) {
        std::lock_guard lock(m_mutex);
        // The entry goes only if it still names this component; otherwise destroying a replaced
        // component would unregister its successor.
        const auto it = m_components.find(dataSet);
        if (it != m_components.end() && it->second == component)
            m_components.erase(it);
    }

    // The lock covers the lookup, not the life of the component returned, which the caller uses
    // after the lock is released.
    TDataSetComponent* find(const TDataSet* dataSet) const {
        std::lock_guard lock(m_mutex);
        const auto it = m_components.find(dataSet);
        return it == m_components.end() ? nullptr : it->second;
    }

  private:
    mutable std::mutex m_mutex;
    std::unordered_map<const TDataSet*, TDataSetComponent*> m_components;
};

ComponentRegistry& registry() {
    // Built on first use. A component registers from its constructor, so even a static component
    // is destroyed before the registry it must still reach.
    static ComponentRegistry instance;
    return instance;
}

QString ownerNameOf(const TDataSet& dataSet) {
    // A dataset without a component or owner yields an empty name, which has no underscore and so
    // makes BuscarDataset return the dataset itself.
    const TDataSetComponent* component = TDataSetComponent::Of(dataSet);
    if (!component || !component->parent())
        return {};
    return component->parent()->objectName();
}

QString componentName(const QObject& component) {
    // Reads the dataset's current name, because the component's object name was copied once at
    // construction and does not follow a later renaming.
    if (const auto* d = dynamic_cast<const TDataSetComponent*>(&component))
        return d->DataSet().Name();
    return component.objectName();
}

// Looks at direct children only, in their order in the tree; a match deeper down is not found.
QObject* firstChildNamed(const QObject& owner, const QString& name) {
    for (QObject* child : owner.children()) {
        if (SameName(componentName(*child), name))
            return child;
    }
    return nullptr;
}

// Upper-cased one character at a time, so that positions in the copy are positions in the
// original (QString::toUpper may lengthen the text, as "ß" becomes "SS").
QString upperCopy(const QString& text) {
    QString upper(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        upper[i] = text.at(i).toUpper();
    return upper;
}

// --- The ordering list -------------------------------------------------------------------

[[noreturn]] void refuseOrdering(const QString& reason) {
    throw Exception(QStringLiteral("Lista de ordenamiento no válida: ") + reason);
}

bool isSeparator(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

// Runs of separators produce no empty words, so an item of blanks gives an empty list, which
// checkOrderingItem refuses.
QStringList wordsOf(const QString& item) {
    QStringList words;
    QString word;
    for (QChar c : item) {
        if (!isSeparator(c)) {
            word += c;
            continue;
        }
        if (!word.isEmpty())
            words.append(word);
        word.clear();
    }
    if (!word.isEmpty())
        words.append(word);
    return words;
}

bool isAsciiDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

bool isPosition(const QString& word) {
    // Refuses "0" and "01" as positions while accepting "1" and "10".
    if (word.isEmpty() || word.at(0) == u'0')
        return false;
    for (QChar c : word) {
        if (!isAsciiDigit(c))
            return false;
    }
    return true;
}

bool isNamePart(const QString& part) {
    if (part.isEmpty() || isAsciiDigit(part.at(0)))
        return false;
    for (QChar c : part) {
        // Letters of any alphabet pass, so AÑO is a valid name, but only ASCII digits do; quotes,
        // brackets, semicolons and operators are refused.
        if (!c.isLetter() && !isAsciiDigit(c) && c != u'_')
            return false;
    }
    return true;
}

// Keeps an item such as "DESC" alone from passing as a column name.
bool isOrderingWord(const QString& word) {
    const QString upper = word.toUpper();
    return upper == u"ASC" || upper == u"DESC" || upper == u"NULLS";
}

bool isColumnName(const QString& word) {
    if (isOrderingWord(word))
        return false;
    // Splitting keeps empty parts, so "T.", ".COD" and "T..COD" fail in isNamePart.
    const QStringList parts = word.split(u'.');
    for (const QString& part : parts) {
        if (!isNamePart(part))
            return false;
    }
    return true;
}

bool isWord(const QString& word, const char16_t* expected) {
    return word.compare(QStringView(expected), Qt::CaseInsensitive) == 0;
}

bool isDirection(const QString& word) {
    return isWord(word, u"ASC") || isWord(word, u"DESC");
}

bool isNullsPlace(const QString& word) {
    return isWord(word, u"FIRST") || isWord(word, u"LAST");
}

void checkOrderingItem(const QString& item) {
    const QStringList words = wordsOf(item);
    if (words.isEmpty())
        refuseOrdering(QStringLiteral("falta una columna entre dos comas o en un extremo"));
    const QString& target = words.at(0);
    if (!isColumnName(target) && !isPosition(target))
        refuseOrdering(
            QStringLiteral("'%1' no es un nombre ni una posición de columna").arg(target));
    // Index of the first word not yet accepted. For "T.COD_EMPL DESC NULLS LAST" it goes from 1 to
    // 2 to 4, the word count, and the item passes; for "COD_EMPL NULLS" it stays at 1 and the item
    // is refused.
    qsizetype next = 1;
    if (next < words.size() && isDirection(words.at(next)))
        ++next;
    if (next + 1 < words.size() && isWord(words.at(next), u"NULLS") &&
        isNullsPlace(words.at(next + 1)))
        next += 2;
    if (next < words.size())
        refuseOrdering(QStringLiteral("después de '%1' solo se admiten ASC, DESC, NULLS FIRST o "
                                      "NULLS LAST, no '%2'")
                           .arg(target, words.at(next)));
}

void checkOrderingList(const QString& list) {
    // Empty pieces are kept by the split, so "A,,B" and "A," reach checkOrderingItem as blank
    // items and are refused.
    for (const QString& item : list.split(u','))
        checkOrderingItem(item);
}

} // namespace

// --- TDataSetComponent -------------------------------------------------------------------

TDataSetComponent::TDataSetComponent(TDataSet& dataSet, QObject* owner)
    : QObject(owner), m_dataSet(&dataSet) {
    setObjectName(dataSet.Name());
    registry().add(m_dataSet, this);
}

TDataSetComponent::~TDataSetComponent() {
    registry().remove(m_dataSet, this);
}

TDataSetComponent* TDataSetComponent::Of(const TDataSet& dataSet) {
    return registry().find(&dataSet);
}

// --- TGnAyudasDataset --------------------------------------------------------------------

TDataSet* TGnAyudasDataset::BuscarDataset(TDataSet& pDataset) {
    const QString ownerName = ownerNameOf(pDataset);
    if (!ownerName.contains(u'_'))
        return &pDataset;
    // The match is by name, so the first module so named wins and the result may be a different
    // dataset from the one passed in.
    const QObject* module = firstChildNamed(Application(), ownerName);
    if (!module)
        return nullptr;
    QObject* component = firstChildNamed(*module, pDataset.Name());
    if (!component)
        return nullptr;
    // Only the first component of that name is considered; if it is not a dataset, the search does
    // not go on to a later one.
    auto* dataSetComponent = dynamic_cast<TDataSetComponent*>(component);
    if (!dataSetComponent)
        throw Exception(
            QStringLiteral("Conversión de tipo no válida: '%1' no es un conjunto de datos")
                .arg(component->objectName()),
            ErrorKind::InvalidCast);
    return &dataSetComponent->DataSet();
}

int32_t TGnAyudasDataset::NumeroColumna(const TDBGrid& Grilla, const QString& NomCampo) {
    const QList<TColumn>& columns = Grilla.Columns();
    for (qsizetype i = 0; i < columns.size(); ++i) {
        if (columns.at(i).FieldName == NomCampo)
            return static_cast<int32_t>(i);
    }
    ThrowListIndexError(static_cast<int>(columns.size()));
}

TArrayPalabras TGnAyudasDataset::SepararPalabras(const QString& pStFrase) {
    TArrayPalabras words;
    QString word;
    const auto appendWord = [&] {
        // Trimming serves only as the test; the word is stored as it stood, so a tab inside or
        // beside it remains.
        if (!TrimControl(word).isEmpty())
            words.append(word);
        word.clear();
    };
    for (QChar c : pStFrase) {
        if (c == u' ')
            appendWord();
        else
            word += c;
    }
    // The last word has no blank after it and would be lost without this call.
    appendWord();
    return words;
}

QString TGnAyudasDataset::SentenciaWhere(const TClientDataSet& pQry) {
    const QString& text = pQry.CommandText();
    const QString upper = upperCopy(text);
    const qsizetype where = upper.indexOf(u"WHERE");
    if (where < 0)
        return {};
    qsizetype end = text.size(); // one past the clause
    const qsizetype groupBy = upper.indexOf(u"GROUP BY");
    if (groupBy >= 0)
        end = groupBy;
    // ORDER BY overrides GROUP BY, so a text with both keeps its grouping: "WHERE A=1 GROUP BY B
    // ORDER BY C" yields "WHERE A=1 GROUP BY B ".
    const qsizetype orderBy = upper.indexOf(u"ORDER BY");
    if (orderBy >= 0)
        end = orderBy;
    // A keyword found before WHERE would give a negative length, which mid takes as "to the end of
    // the text".
    if (end <= where)
        return {};
    return text.mid(where, end - where);
}

void TGnAyudasDataset::VerOrden(TCustomQuery& pQuery, const QString& pStFiltro) {
    const bool ordered = !TrimControl(pStFiltro).isEmpty();
    // Checked before Close, so a refused list leaves an open query open and its statement
    // unchanged.
    if (ordered)
        checkOrderingList(pStFiltro);
    pQuery.Close();
    const QString statement = pQuery.SQLText();
    const qsizetype orderBy = upperCopy(statement).indexOf(u"ORDER BY");
    // The whole statement is replaced by one line; without an ORDER BY its lines stay as they
    // were.
    if (orderBy >= 0)
        pQuery.SetSQL({statement.left(orderBy)});
    if (ordered)
        pQuery.AddSQL(QStringLiteral(" ORDER BY ") + pStFiltro);
    pQuery.Open();
}

} // namespace qv
