#pragma once

#include "run/pairdelivery.h"
#include "run/runchecks.h"

#include <filesystem>
#include <string>
#include <vector>

namespace qv::run {

/// @brief The pair a generation wrote, as the server reports it.
struct GeneratedPair {
    std::string header; ///< the server's paths
    std::string items;
    std::string headerSha256; ///< of the bytes the server wrote; empty when not known
    std::string itemsSha256;
};

/// @brief What became of a run's pair, as the run journal records it.
enum class DeliveryState : char {
    Delivered = 'E',    ///< the pair stands under its names in the public folder
    NotDelivered = 'N', ///< it does not, for the reason given
    OnServer = 'S',     ///< left on the server for the transfer (USA_RFTP "S")
};

/// @brief One fact about a pair's delivery, recorded once it happened.
struct DeliveryFact {
    DeliveryState state = DeliveryState::NotDelivered;
    std::string header; ///< file names, and the SHA-256 of what was delivered
    std::string headerSha256;
    std::string items;
    std::string itemsSha256;
    std::string folder; ///< the public folder, when delivered
    std::string reason; ///< why not, or how it came about
};

/// @brief What a driver of the run provides: the transport to its server and its journal.
class RunBackend {
  public:
    virtual ~RunBackend() = default;
    /// @brief Brings a generated file to this machine: its local path, or empty with
    /// `error` set to the line the run's error log gets for it.
    virtual std::filesystem::path fetch(const std::string& serverPath, std::string& error) = 0;
    /// @brief Records a fact in the run journal. @throws std::exception.
    virtual void record(const DeliveryFact& fact) = 0;
    /// @brief Removes the server's copies of the pair; best effort.
    virtual void removeServerFiles(const GeneratedPair& pair) noexcept = 0;
};

/// @brief How a run's delivery ended.
struct RunDelivery {
    DeliveryState state = DeliveryState::NotDelivered;
    std::vector<DeliveredFile> files;           ///< header, items, when delivered
    std::vector<std::filesystem::path> retired; ///< where the earlier pair went
    std::vector<std::string> errors;            ///< lines for the run's error log, in order
};

/// @brief Delivers a generated pair: left on the server when the target says so; otherwise
/// fetched, checked against the server's SHA-256 and delivered into the public folder as
/// one pair (DeliverPair). Every outcome is recorded in the journal once it happened (the
/// pairs that abandoned deliveries left and this one finished as well), the server's copies
/// are removed, and the failures become error lines. Never throws.
RunDelivery DeliverRun(RunBackend& backend, const DeliveryTarget& target,
                       const GeneratedPair& pair);

} // namespace qv::run
