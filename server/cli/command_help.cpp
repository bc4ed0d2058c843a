/*
 * Turns one table of commands and options into each text about the command line: the usage error,
 * a command's help, the program's help and the roff manual page. Commands() builds the table once
 * from makeCommands(), and the other functions read it without changing it. FindCommand() picks a
 * command, then ValueOptions() and FlagOptions() split its options by whether they take a value.
 * The plain texts go through wrapped() for line breaks, while the manual leaves filling to roff
 * and passes the table's texts through roff() for escaping. An option edited in the table
 * therefore changes the help, the manual and the accepted names together.
 */
#include "cli/command_help.h"

#include "core/utf8text.h"

#include <algorithm>
#include <sstream>

namespace qv::server {
namespace {

// The limit includes the indent but not the newline. A single word wider than this is not cut: it
// stands on a line of its own and overruns.
constexpr size_t kWidth = 80;
constexpr const char* kProgram = "qvorpane-server";
// Begins the closing pointer that CommandUsage() appends, and is what CommandHelpText() searches
// for to take that pointer off again. Both must go on using this one constant.
constexpr const char* kSeeAlso = "Vea '";

// Shared by the commands that accept either kind of database; confine-readers has its own "db"
// entry because it takes only a PostgreSQL URI. The empty string before `true` is the fallback,
// which a required option doesn't need.
const OptionHelp kDb{"db", "ARCHIVO",
                     "La base de datos: un archivo SQLite hecho por init-demo, o una URI de "
                     "PostgreSQL (postgresql://USUARIO@EQUIPO/BASE; su contraseña sale de "
                     "PGPASSWORD, del archivo de contraseñas o del de servicios, nunca de la URI).",
                     "", true};
const OptionHelp kUser{"user", "CÓDIGO", "El código del usuario (en mayúsculas o minúsculas).", "",
                       true};
// The fallback is only text for the help and the manual here; nothing in these functions applies
// it as a value. Changing it alone changes what users read, not what is enforced.
const OptionHelp kMinPasswordLength{"min-password-length", "N",
                                    "La contraseña más corta que se acepta. También se rechaza "
                                    "una contraseña igual al código del usuario.",
                                    "10"};

// Used by both the program's help, which wraps it, and the manual, which escapes it, so it must
// stay plain text without roff markup or line breaks that matter.
const char* const kDescription =
    "El servidor de aplicaciones de QVorpane, la generación de la interfaz SAP de la nómina "
    "Pelmar: ingresos, proveedores de registros y la generación de los archivos SAP, y las "
    "órdenes que cuidan de su base de datos.";

// Each command is given as name, summary, description, options, exit status, and each option as
// name, value, meaning, fallback, required. An empty value makes the option a flag, and leaving
// out the last field makes it optional. The order here is the order of the help and the manual.
// Meanings end with their own full stop, because optionMeaning() adds a further sentence after
// them; fallbacks have none, because it adds one.
std::vector<CommandHelp> makeCommands() {
    return {
        {"serve",
         "atiende a los clientes hasta SIGTERM o SIGINT",
         "Atiende a los clientes (pelmar-host, el complemento) por gRPC. Escribe \"escuchando "
         "en EQUIPO:PUERTO\" cuando ya escucha y, bajo systemd (Type=notify), le comunica al "
         "gestor de servicios READY=1, su estado y, con WatchdogSec=, que sigue en marcha. Con "
         "SIGTERM o SIGINT deja de aceptar llamadas, da a las que están en curso el plazo de "
         "parada, cancela las que queden y termina con 0.",
         {{"config", "ARCHIVO",
           "Un archivo de configuración cuya sección [serve] da las opciones que falten en la "
           "línea de órdenes; sus claves son las opciones sin los guiones (db = ARCHIVO). La "
           "línea de órdenes prevalece.",
           ""},
          kDb,
          {"listen", "EQUIPO:PUERTO",
           "La dirección en la que escucha. Una dirección que no es de bucle local requiere "
           "--tls-cert y --tls-key; el puerto 0 toma uno libre.",
           "", true},
          {"output", "CARPETA",
           "Donde los archivos generados esperan a que su cliente los recoja; se crea si no "
           "existe.",
           "", true},
          {"tls-cert", "ARCHIVO", "La cadena de certificados TLS (PEM), junto con --tls-key.",
           "ninguna"},
          {"tls-key", "ARCHIVO", "La clave privada TLS (PEM), junto con --tls-cert.", "ninguna"},
          {"dcom-clsid", "GUID",
           "El identificador de clase del servidor que comprueban los "
           "clientes.",
           "el de la compilación"},
          {"net-guid", "GUID", "El identificador del servidor .NET que comprueban los clientes.",
           "el de la compilación"},
          {"public-key-token", "HEX", "El token de clave pública que comprueban los clientes.",
           "el de la compilación"},
          {"idle-minutes", "N",
           "Minutos que vive una sesión sin uso; toda sesión termina a las 12 h.", "120"},
          {"output-retention-days", "N",
           "Días que se guarda un archivo generado cuando su cliente nunca pide borrarlo.", "7"},
          {"statement-time-limit", "SEGUNDOS",
           "Segundos que puede durar una sentencia SQL; 0 quita el límite.", "900"},
          {"calls-per-session", "N",
           "Llamadas y flujos que una sesión ejecuta a la vez; 0 quita el límite.", "4"},
          {"calls-per-user", "N",
           "Llamadas y flujos que un usuario ejecuta a la vez en todas sus sesiones; 0 quita el "
           "límite.",
           "48"},
          {"stalled-stream-limit", "SEGUNDOS",
           "Segundos que un flujo espera a un cliente que no lee nada antes de cancelarse; 0 "
           "quita el límite.",
           "60"},
          {"document-lines", "N",
           "Líneas de un documento contable; uno más largo se rechaza. 0 quita el límite.",
           "100000"},
          {"database-connections", "N",
           "Conexiones a la base de datos en el grupo para las llamadas cortas, y otras tantas "
           "para las lecturas largas; 0 toma el doble de los núcleos del procesador, al menos 8.",
           "0"},
          {"stop-grace", "SEGUNDOS",
           "Segundos que las llamadas en curso pueden seguir tras SIGTERM o SIGINT antes de "
           "cancelarse.",
           "5"},
          {"log-level", "NIVEL", "El nivel mínimo que se registra: debug, info, warning o error.",
           "info"},
          {"reflection", "on|off",
           "La reflexión del servidor gRPC, para las herramientas que listan los servicios.",
           "off"},
          {"metrics-listen", "EQUIPO:PUERTO",
           "Sirve las cifras del servidor en el formato de texto de Prometheus en "
           "http://EQUIPO:PUERTO/metrics: llamadas por operación y estado con sus duraciones, "
           "ingresos rechazados, usuarios bloqueados, esperas y rechazos del grupo de "
           "conexiones, corridas por tipo y resultado con sus registros y duraciones, archivos "
           "guardados y sus bytes. El puerto 0 toma uno libre.",
           "off"}},
         ""},
        {"init-demo",
         "crea el esquema y los datos de demostración",
         "Crea el esquema y los datos de demostración (empresas 1 y 2, usuarios ANA y LUIS, los "
         "registros de interfaz del 31/01/2024 y del 29/02/2024). La contraseña de los usuarios "
         "de demostración sale de QV_DEMO_PASSWORD o de la entrada estándar (en una terminal se "
         "pide dos veces).",
         {kDb,
          {"public-folder", "CARPETA", "La carpeta pública de las empresas.",
           "publico junto al archivo de la base de datos (obligatoria en PostgreSQL)"},
          {"force", "", "Reemplaza una base de datos que no está vacía.", ""}},
         ""},
        {"confine-readers",
         "confina los textos de los clientes en PostgreSQL",
         "Lo ejecuta un superusuario una vez por cada base de datos PostgreSQL, y de nuevo tras "
         "una actualización o una extensión nueva: crea los roles de ingreso que ejecutan los "
         "textos de los clientes (sin ser dueños de nada ni miembros de ningún rol), les deja leer "
         "solo "
         "las tablas de sus proveedores y llamar solo a las funciones permitidas, y le quita a "
         "PUBLIC el EXECUTE de las demás y las estadísticas de los catálogos en esa base de "
         "datos; el rol del servidor los recupera. Hasta entonces el servidor rechaza los "
         "textos de los clientes y dice por qué.",
         {{"db", "URI", "La base de datos PostgreSQL (postgresql://USUARIO@EQUIPO/BASE).", "",
           true},
          {"server-role", "ROL", "El rol con el que ingresa el servidor.", "", true}},
         ""},
        {"add-user",
         "agrega un usuario",
         "Agrega un usuario con sus empresas. La contraseña sale de QV_PASSWORD o de la entrada "
         "estándar (en una terminal se pide dos veces), nunca de la línea de órdenes.",
         {kDb,
          kUser,
          {"name", "NOMBRE", "El nombre del usuario.", "", true},
          {"type", "TIPO",
           "A: un administrador, que puede recoger los archivos de todas las corridas de sus "
           "empresas; U: un usuario, que recoge los de sus propias corridas.",
           "", true},
          {"companies", "LISTA", "Las empresas en las que puede trabajar, como códigos: 1,2.", "",
           true},
          kMinPasswordLength},
         ""},
        {"set-password",
         "cambia la contraseña de un usuario",
         "Da a un usuario una contraseña nueva, de QV_PASSWORD o de la entrada estándar (en una "
         "terminal se pide dos veces); las sesiones del usuario terminan (un servidor en marcha "
         "lo nota en unos segundos).",
         {kDb, kUser, kMinPasswordLength},
         ""},
        {"unlock",
         "desbloquea a un usuario",
         "Termina el bloqueo de un usuario bloqueado tras 20 contraseñas erradas seguidas (el "
         "bloqueo termina solo a los 15 minutos).",
         {kDb, kUser},
         ""},
        {"sap-settings",
         "muestra y cambia la configuración SAP de una empresa",
         "Muestra la configuración SAP de una empresa y cambia los valores dados. Los valores "
         "predeterminados son los de una empresa sin configuración.",
         {kDb,
          {"company", "N", "La empresa.", "", true},
          {"bukrs", "X", "El código de la empresa en SAP (BUKRS), de 4 caracteres como máximo.",
           "ninguno"},
          {"currency", "X", "La moneda de los documentos.", "COP"},
          {"document-type", "X", "La clase de documento SAP.", "NO"},
          {"clearing-account", "X",
           "La cuenta que cuadra las partes de un documento dividido por pasar de 999 líneas.",
           "ninguna (esos documentos se rechazan)"},
          {"account-length", "N", "Dígitos de una cuenta en SAP.", "10"},
          {"cost-prefixes", "LISTA",
           "Primeros dígitos de las cuentas que requieren centro de costo, separados por comas.",
           "5,7"},
          {"date-format", "PATRÓN", "El patrón de las fechas en los archivos.", "yyyymmdd"},
          {"encoding", "UTF-8|ISO-8859-1", "La codificación de caracteres de los archivos.",
           "UTF-8"}},
         ""},
        {"runs",
         "lista el diario de las corridas de generación",
         "Lista el diario de las corridas de generación (NM_SAPCR): empresa, fecha de proceso, "
         "sesión, usuario, usuario SAP, generación o validación, inicio y fin, resultado, "
         "documentos, líneas, rechazados, totales débito y crédito, y debajo de cada corrida "
         "sus dos archivos con su SHA-256.",
         {kDb,
          {"company", "N", "Solo las corridas de esta empresa.", "todas las empresas"},
          {"date", "DD/MM/AAAA", "Solo las corridas de esta fecha de proceso.",
           "todas las fechas"}},
         ""},
        {"company",
         "muestra y cambia la fila de entrega de una empresa",
         "Muestra la fila de entrega de una empresa (GN_PAKAC) y cambia lo que se indique.",
         {kDb,
          {"company", "N", "La empresa.", "", true},
          {"public-folder", "CARPETA",
           "La carpeta absoluta a la que el cliente copia los dos archivos; '' para ninguna.", ""},
          {"use-rftp", "S|N", "S: los archivos no se copian en la carpeta pública.", "N"}},
         ""},
        {"generate",
         "ejecuta una generación sin escritorio",
         "Ejecuta la generación de la forma de proceso sin escritorio, para una unidad de "
         "temporizador o cron: las mismas validaciones, el mismo diario y los mismos archivos, "
         "entregados en la carpeta pública de la empresa o en --deliver-to, y el par anterior "
         "de la fecha movido a Reemplazados/. En una terminal muestra una barra de progreso; "
         "luego escribe una línea de resumen, los archivos entregados y los documentos "
         "rechazados. SIGTERM o SIGINT cancelan la corrida limpiamente.",
         {kDb,
          {"company", "N", "La empresa.", "", true},
          {"date", "DD/MM/AAAA", "La fecha de proceso.", "", true},
          {"sap-user", "U", "El usuario SAP autorizado.", "", true},
          {"user", "CÓDIGO", "El usuario con el que se registra la corrida; debe tener la empresa.",
           "", true},
          {"check-only", "", "Solo valida: no se escribe ni se entrega ningún archivo.", ""},
          {"deliver-to", "CARPETA", "La carpeta que recibe los dos archivos.",
           "la carpeta pública de la empresa"},
          {"replace", "",
           "Genera de nuevo una empresa y fecha ya entregadas (sin ella no se genera nada).", ""},
          {"report-pdf", "ARCHIVO",
           "Escribe además el reporte de errores en PDF, con "
           "/usr/lib/qvorpane/qvorpane-report-pdf (paquete libqvorpane).",
           "ninguno"}},
         "0 si todos los documentos pasaron, 1 si se rechazaron algunos, 2 si no se generó ni "
         "se entregó nada (también por un error de uso, un fallo antes de la corrida o un reporte "
         "pedido "
         "que no se escribió; el motivo va a la salida de errores estándar)."},
    };
}

// A name with its explanation, for the lists that belong to the whole program rather than to one
// command. The pointers are not owned: they refer to string literals, which live as long as the
// program.
struct Entry {
    const char* name;
    const char* meaning;
};

const Entry kEnvironment[] = {
    {"QV_PASSWORD", "La contraseña de add-user y set-password, en lugar de la entrada estándar."},
    {"QV_DEMO_PASSWORD",
     "La contraseña de los usuarios de demostración de init-demo, en lugar de la entrada "
     "estándar."},
    {"PGPASSWORD, PGPASSFILE, PGSERVICEFILE",
     "Donde libpq busca la contraseña de una base de datos PostgreSQL."},
    {"NOTIFY_SOCKET, WATCHDOG_USEC",
     "Las pone systemd: serve envía allí READY=1, STATUS=, STOPPING=1 y WATCHDOG=1."},
    {"JOURNAL_STREAM",
     "La pone systemd: las líneas del registro empiezan entonces con su prioridad de syslog "
     "en lugar de la hora."},
    {"TMPDIR", "Donde generate guarda los archivos de la corrida hasta entregarlos."},
};

const Entry kFiles[] = {
    {"/etc/qvorpane/qvorpane.conf", "La configuración del servicio empaquetado (serve --config)."},
    {"/var/lib/qvorpane/qvorpane.db", "La base de datos del servicio empaquetado."},
    {"/var/lib/qvorpane/salida", "Los archivos generados del servicio empaquetado."},
    {"/usr/lib/qvorpane/qvorpane-report-pdf", "Escribe el --report-pdf de generate."},
};

// These codes hold for the program in general. A command that gives its codes another meaning says
// so in its own exitStatus, and both the help and the manual print that exception beside this
// list.
const Entry kExitCodes[] = {
    {"0", "Hecho."},
    {"1", "Falló: una base de datos que no existe, una contraseña rechazada, un servidor que "
          "no puede arrancar (el motivo va a la salida de errores estándar)."},
    {"2", "Un error de uso: una orden u opción desconocida, un valor que falta o está mal "
          "escrito, un archivo de configuración que no se puede leer."},
};

// Here the name is the whole command line and the meaning says what it achieves. The help prints
// the command first; the manual prints the explanation first and then the command in an unfilled
// block.
const Entry kExamples[] = {
    {"sudo -u qvorpane env QV_DEMO_PASSWORD=... qvorpane-server init-demo --db "
     "/var/lib/qvorpane/qvorpane.db",
     "La base de datos de demostración del servicio empaquetado."},
    {"qvorpane-server serve --config /etc/qvorpane/qvorpane.conf",
     "Lo que ejecuta la unidad qvorpane-server.service."},
    {"qvorpane-server add-user --db /var/lib/qvorpane/qvorpane.db --user MARTA --name 'Marta "
     "Ruiz' --type U --companies 1,2",
     "Una usuaria de las empresas 1 y 2 (la contraseña se pide dos veces)."},
    {"qvorpane-server generate --db /var/lib/qvorpane/qvorpane.db --company 1 --date "
     "31/01/2024 --sap-user SAPNOMINA --user ANA --replace",
     "Una corrida programada que reemplaza los archivos de una fecha ya entregada."},
};

// Columns on a terminal: one a character, not a byte.
size_t columns(const std::string& text) {
    // Spanish text needs this: "contraseña" takes 10 columns but 11 bytes in UTF-8, so counting
    // bytes would break lines too early.
    return Utf8CharacterCount(text);
}

// `text` in lines of at most kWidth columns, each after `indent` blanks.
std::string wrapped(const std::string& text, size_t indent) {
    // Extraction splits at whitespace of every kind, so repeated blanks and line breaks in the
    // text collapse into one blank. A text meant to have paragraphs has to be wrapped one
    // paragraph at a time.
    std::istringstream words(text);
    std::string out, line, word;
    while (words >> word) {
        // The 1 is the blank before the word. With an indent of 6 and a line of 70 columns, a word
        // of 3 gives exactly 80 and stays; a word of 4 gives 81 and moves down. Testing for an
        // empty line first keeps an overlong word from putting out a blank line before itself.
        if (!line.empty() && indent + columns(line) + 1 + columns(word) > kWidth) {
            out += std::string(indent, ' ') + line + '\n';
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    // The loop writes a line only when the next word doesn't fit, so the last one is still pending
    // here. An empty text leaves nothing pending and yields an empty string, without even a
    // newline.
    if (!line.empty())
        out += std::string(indent, ' ') + line + '\n';
    return out;
}

std::string optionWords(const OptionHelp& option) {
    // Gives "--db ARCHIVO" for an option with a value and "--force" for a flag, with no trailing
    // blank that would show inside the brackets of an optional one.
    return "--" + option.name + (option.value.empty() ? "" : " " + option.value);
}

std::string optionMeaning(const OptionHelp& option) {
    std::string meaning = option.meaning;
    // Required takes precedence: an option that had a fallback as well would show only that it is
    // required. An optional one without a fallback gets no extra sentence, which is how flags such
    // as --force appear.
    if (option.required)
        meaning += " Obligatoria.";
    else if (!option.fallback.empty())
        meaning += " Predeterminado: " + option.fallback + ".";
    return meaning;
}

std::string entries(const char* title, const Entry* begin, const Entry* end) {
    // `end` is one past the last entry. Names are indented but not wrapped, so a long example
    // command stays on one line and can be copied whole; only the meanings are broken to width.
    std::string out = std::string(title) + ":\n";
    for (const Entry* entry = begin; entry != end; ++entry)
        out += "  " + std::string(entry->name) + "\n" + wrapped(entry->meaning, 6);
    return out;
}

// roff text: backslashes, minus signs and a leading control character escaped.
std::string roff(const std::string& text) {
    // Works on bytes, which is fine for UTF-8, since the bytes of a multibyte character never
    // equal an ASCII backslash or minus sign.
    std::string out;
    for (const char c : text) {
        // A bare backslash would start a roff escape, and \e prints one instead. A bare minus sign
        // may be typeset as a hyphen, which no longer works when an option is copied from the
        // page, so it becomes \-.
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    // A dot or apostrophe at the start of a line marks a roff request, and the line would vanish
    // from the page. The zero-width \& in front prevents that. Only the first character is
    // examined, so the text must not contain line breaks followed by one of these.
    if (!out.empty() && (out.front() == '.' || out.front() == '\''))
        out = "\\&" + out;
    return out;
}

std::string roffEntries(const char* section, const Entry* begin, const Entry* end,
                        bool bold = true) {
    // The section title goes in as it stands, so callers pass literals that need no escaping. In
    // each entry the line after .TP is the tag and the one after that its indented body, so
    // neither may be empty or split.
    std::string out = std::string(".SH ") + section + "\n";
    for (const Entry* entry = begin; entry != end; ++entry)
        out += std::string(".TP\n") + (bold ? ".B " : "") + roff(entry->name) + "\n" +
               roff(entry->meaning) + "\n";
    return out;
}

std::string roffSynopsis(const CommandHelp& command) {
    std::string out = ".B " + std::string(kProgram) + " " + command.name + "\n";
    for (const OptionHelp& option : command.options) {
        // The name is set in bold and the value in italics, each returning to roman with \fR: "db"
        // becomes \fB\-\-db\fR \fIARCHIVO\fR. The backslashes that begin these sequences are
        // markup and must stay outside roff(), which would turn them into printed ones.
        const std::string words =
            option.value.empty()
                ? R"(\fB\-\-)" + roff(option.name) + "\\fR"
                : R"(\fB\-\-)" + roff(option.name) + "\\fR \\fI" + roff(option.value) + "\\fR";
        // Each option ends its own source line, but roff fills consecutive lines into one
        // paragraph, so the page breaks the synopsis to suit the reader's terminal. Brackets mark
        // the optional ones, as in CommandUsage().
        out += option.required ? words + "\n" : "[" + words + "]\n";
    }
    return out;
}

} // namespace

const std::vector<CommandHelp>& Commands() {
    // Built at the first call and kept until the program ends, so references and pointers into it
    // stay valid. The table copies kDb and the other shared options, which are themselves
    // initialized at startup; the initializer of a static object in another source file must
    // therefore not call this.
    static const std::vector<CommandHelp> commands = makeCommands();
    return commands;
}

const CommandHelp* FindCommand(const std::string& name) {
    // The match is exact, including case. The pointer leads into the static table, so the caller
    // doesn't own it and may keep it.
    for (const CommandHelp& command : Commands())
        if (command.name == name)
            return &command;
    return nullptr;
}

std::set<std::string> ValueOptions(const CommandHelp& command) {
    std::set<std::string> names;
    // The placeholder shown in the help decides how an option is parsed: blanking it out turns the
    // option into a flag. For init-demo this yields "db" and "public-folder", and FlagOptions()
    // yields "force"; no option is in both sets.
    for (const OptionHelp& option : command.options)
        if (!option.value.empty())
            names.insert(option.name);
    return names;
}

std::set<std::string> FlagOptions(const CommandHelp& command) {
    std::set<std::string> names;
    for (const OptionHelp& option : command.options)
        if (option.value.empty())
            names.insert(option.name);
    return names;
}

std::string CommandUsage(const CommandHelp& command) {
    // Its length is also the indent of the continuation lines. The size in bytes serves as columns
    // because the program and command names are plain ASCII.
    const std::string opening = "uso: " + std::string(kProgram) + " " + command.name;
    std::string out, line = opening;
    for (const OptionHelp& option : command.options) {
        const std::string words =
            option.required ? optionWords(option) : "[" + optionWords(option) + "]";
        // An option and its value are measured and moved as one unit, so a break never separates
        // them. For runs the opening takes 25 columns and the three options 13, 14 and 20 with
        // their blanks, 72 in all, so everything fits on one line.
        if (columns(line) + 1 + columns(words) > kWidth) {
            out += line + '\n';
            // The blank added before each option comes on top of this indent, so options on later
            // lines start right under the first one.
            line = std::string(opening.size(), ' ');
        }
        line += " " + words;
    }
    // The last line always holds at least the opening, so a command without options would still
    // get its synopsis.
    out += line + '\n';
    return out + kSeeAlso + kProgram + " " + command.name + " --help' y " + kProgram + "(8).\n";
}

std::string CommandHelpText(const CommandHelp& command) {
    std::string out = CommandUsage(command);
    // Drops the advice to see --help, which would be pointless inside that very help. The search
    // runs from the end, where CommandUsage() put it, and the newline before it survives, so the
    // added one makes a blank line.
    out = out.substr(0, out.rfind(kSeeAlso)) + "\n" + wrapped(command.description, 0) +
          "\nOpciones:\n";
    for (const OptionHelp& option : command.options)
        out += "  " + optionWords(option) + "\n" + wrapped(optionMeaning(option), 6);
    // Only generate fills this in; for the others the general list in the program's help applies
    // and no heading is printed.
    if (!command.exitStatus.empty())
        out += "\nEstado de salida:\n" + wrapped(command.exitStatus, 2);
    return out;
}

std::string ProgramHelpText() {
    // The second line starts with five blanks, the width of "uso: ", so the two forms of the call
    // stand under each other.
    std::string out = "uso: " + std::string(kProgram) + " ORDEN [OPCIÓN]...\n" + "     " +
                      kProgram + " ORDEN --help | --help | --version\n\n" +
                      wrapped(kDescription, 0) + "\nÓrdenes:\n";
    // Measured from the table so that the summaries stay aligned when a longer command is added.
    size_t longest = 0;
    for (const CommandHelp& command : Commands())
        longest = std::max(longest, command.name.size());
    for (const CommandHelp& command : Commands()) {
        std::string name = "  " + command.name;
        // The 4 covers the two blanks in front and at least two behind. The longest name,
        // confine-readers, has 15 letters and signs, so each summary starts after 19 columns.
        // Since no name exceeds `longest`, this only pads and never cuts.
        name.resize(longest + 4, ' ');
        out += name + command.summary + '\n';
    }
    // The sentence about generate has to follow the exit codes directly, because it restricts
    // them.
    out += "\n" +
           wrapped("Las opciones de cada orden, con su significado y su valor predeterminado: " +
                       std::string(kProgram) + " ORDEN --help, y el manual " + kProgram +
                       "(8). Las contraseñas nunca se dan en la línea de órdenes.",
                   0) +
           "\n" + entries("Entorno", std::begin(kEnvironment), std::end(kEnvironment)) + "\n" +
           entries("Archivos", std::begin(kFiles), std::end(kFiles)) + "\n" +
           entries("Estado de salida", std::begin(kExitCodes), std::end(kExitCodes)) +
           wrapped("generate termina en cambio con el resultado de la corrida (vea generate "
                   "--help).",
                   2) +
           "\n" + entries("Ejemplos", std::begin(kExamples), std::end(kExamples));
    return out;
}

// The date and the version are placed between double quotes in the .TH line without escaping, so
// neither may contain a double quote. Literals written here are already roff and carry their own
// escapes, whereas texts taken from the tables go through roff(); doing both to one text would
// print the escapes.
std::string ManualPage(const std::string& date, const std::string& version) {
    // man and lintian read the page as UTF-8 by its first line.
    std::string out = "'\\\" -*- coding: utf-8 -*-\n"
                      ".\\\" Escrita por qv_server_manual con los textos de qvorpane-server "
                      "--help.\n"
                      ".TH QVORPANE\\-SERVER 8 \"" +
                      date + "\" \"qvorpane-server " + version +
                      "\" \"Administración del sistema\"\n"
                      // English hyphenation patterns would cut Spanish words wrongly.
                      ".nh\n"
                      ".SH NOMBRE\n"
                      "qvorpane\\-server \\- el servidor de aplicaciones de QVorpane\n"
                      ".SH SINOPSIS\n";
    // Without the .br, filling would run the synopsis of one command into the next on the same
    // line.
    for (const CommandHelp& command : Commands())
        out += roffSynopsis(command) + ".br\n";
    out += ".B qvorpane\\-server\n\\fIORDEN\\fR \\fB\\-\\-help\\fR\n.br\n"
           ".B qvorpane\\-server\n\\fB\\-\\-help\\fR | \\fB\\-\\-version\\fR\n"
           ".SH DESCRIPCIÓN\n" +
           roff(kDescription) +
           "\n"
           "El servicio empaquetado ejecuta\n.B serve\ncomo el usuario del sistema qvorpane\n"
           "(unidad de systemd qvorpane\\-server.service).\n"
           "Las contraseñas nunca se dan en la línea de órdenes.\n"
           ".SH ÓRDENES\n";
    // This section says only what each command does; its options follow in a later section, under
    // a subheading of the same name.
    for (const CommandHelp& command : Commands())
        out += ".TP\n.B " + roff(command.name) + "\n" + roff(command.description) + "\n";
    out += ".SH OPCIONES\n";
    for (const CommandHelp& command : Commands()) {
        out += ".SS " + roff(command.name) + "\n";
        for (const OptionHelp& option : command.options) {
            // The tag mixes two fonts, bold for the name and italics for the value, so it switches
            // them inline; the .B request would set the whole line in bold.
            out += ".TP\n\\fB\\-\\-" + roff(option.name) + "\\fR";
            if (!option.value.empty())
                out += " \\fI" + roff(option.value) + "\\fR";
            // The sentence on the default is added before escaping, so a fallback containing a
            // minus sign or a backslash is escaped along with the meaning.
            out += "\n" + roff(optionMeaning(option)) + "\n";
        }
    }
    // The file paths pass false and are set in the plain font, unlike the variables and the exit
    // codes.
    out += roffEntries("ENTORNO", std::begin(kEnvironment), std::end(kEnvironment)) +
           roffEntries("ARCHIVOS", std::begin(kFiles), std::end(kFiles), false) +
           roffEntries("ESTADO DE SALIDA", std::begin(kExitCodes), std::end(kExitCodes));
    // Comes right after the exit codes so that it stays within their section, and .PP ends the
    // indentation of the last entry. The text continues the sentence "generate termina con", so an
    // exitStatus must start with a code, such as "0 si", and still read well under the heading
    // that CommandHelpText() gives it.
    for (const CommandHelp& command : Commands())
        if (!command.exitStatus.empty())
            out += ".PP\n.B " + roff(command.name) + "\ntermina con " + roff(command.exitStatus) +
                   "\n";
    out += ".SH EJEMPLOS\n";
    // Between .nf and .fi roff doesn't fill lines, so the command keeps its own line instead of
    // merging with the explanation; .RS and .RE indent it.
    for (const Entry& example : kExamples)
        out += roff(example.meaning) + "\n.PP\n.RS\n.nf\n" + roff(example.name) + "\n.fi\n.RE\n";
    // .BR alternates bold and roman, which sets the page name in bold and its section number in
    // roman.
    out += ".SH VÉASE TAMBIÉN\n.BR pelmar\\-host (1),\n.BR systemd.service (5),\n"
           ".BR journalctl (1)\n";
    return out;
}

} // namespace qv::server
