#pragma once

#include "hostwindow.h"

#include <QString>
#include <functional>

/// What kind of failure a plug-in's load reported. The host sees only the error's text
/// across the plug-in's C boundary, so the kind is read from the texts the plug-in and the
/// server give for these two cases.
enum class LoadFailure { WrongCredentials, Unreachable, Other };

LoadFailure ClassifyLoadFailure(const QString& message);

/// How the host asks the person at the screen while it starts.
struct StartPrompts {
    /// @brief The password once more after `reason`; false when the person gives up.
    std::function<bool(HostSession& session, const QString& reason)> password;
    /// @brief Whether to try again after `message`; false ends the start.
    std::function<bool(const QString& message)> retry;
};

/// @brief The password of the log-in: PELMAR_PASSWORD when set and nothing was refused yet,
/// else a dialog naming the user (and `reason` after a refusal); on the console, where
/// nobody can answer, the error is printed and the answer is false.
bool AskPassword(HostSession& session, const QString& reason = {});

/// @brief Whether to try an unreachable server again: a question with "Reintentar" and
/// "Cancelar" (the console prints the message and answers false).
bool AskRetry(const QString& message);

/// @brief AskPassword and AskRetry.
StartPrompts HostPrompts();

/// Tries of the log-in before the host gives up.
inline constexpr int kLoginTries = 3;

/// @brief Loads the plug-in into `window`: a refused log-in asks the password again (the
/// user code kept; kLoginTries in all), a server that cannot be reached asks whether to try
/// again, any other error is shown and ends the start.
/// @return true once the form is loaded.
bool StartHost(HostWindow& window, HostSession& session, const StartPrompts& prompts);
