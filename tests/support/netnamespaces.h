#pragma once

#include <QString>
#include <QStringList>
#include <vector>

namespace qv::test {

/// @brief Network namespaces of a test's own, each joined to this machine by a veth pair on a
/// /24 of its own (10.231.<i>.0: this side .1, the namespace .2), so that nothing of theirs
/// leaves the machine; a namespace's traffic to its host side can be cut with nftables rules
/// inside it. Needs root and a kernel that allows namespaces. Everything goes when destroyed.
class NetNamespaces {
  public:
    /// @brief Makes `count` namespaces; when they cannot be made, none, and `whyNot` says why.
    NetNamespaces(int count, QString* whyNot);
    ~NetNamespaces();
    NetNamespaces(const NetNamespaces&) = delete;
    NetNamespaces& operator=(const NetNamespaces&) = delete;

    bool Made() const { return !m_names.isEmpty(); }
    /// @brief "10.231.<i>.1", this machine's side of namespace `i`.
    static QString HostAddress(int i);
    /// @brief "10.231.<i>.2", the namespace's own address.
    static QString Address(int i);
    /// @brief The words that run a program inside namespace `i` ("ip netns exec <name>").
    QStringList Exec(int i) const;

    /// @brief Drops, inside namespace `i`, what it sends to `ports` of its host side.
    /// @return false when nftables refused the rule, with its words in `whyNot`.
    bool CutOff(int i, const std::vector<int>& ports, QString* whyNot) const;
    /// @brief Takes the rule of CutOff away again.
    bool Restore(int i) const;

  private:
    void dropAll();

    QStringList m_names;
};

} // namespace qv::test
