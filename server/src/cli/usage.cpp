#include "cli/usage.hpp"

#include <cstdio>

#include "cli/serve_options.hpp"

namespace orlo::server {

std::string usageText() {
    return R"(Aufruf:
  orlo-server [serve] [Optionen]    den Server starten
  orlo-server user add|passwd NAME [--data ORDNER | --db URL]
                                    einen Techniker anlegen, sein Passwort ändern; das
                                    Passwort kommt vom Terminal oder aus ORLO_TECH_PASSWORD
  orlo-server user remove|disable|enable NAME [--data ORDNER | --db URL]
                                    einen Techniker löschen, sperren, entsperren
  orlo-server user list [--data ORDNER | --db URL]
                                    die Techniker zeigen
                                    Ändern, Sperren und Löschen beenden die Anmeldungen des
                                    Technikers und schließen seine Konsolen, auch im
                                    laufenden Server
  orlo-server release keygen SCHLÜSSELDATEI
                                    ein Schlüsselpaar für signierte Agenten-Versionen erzeugen;
                                    gibt den öffentlichen Schlüssel aus
  orlo-server release sign --key SCHLÜSSELDATEI PROGRAMM VERSION
                                    PROGRAMM als VERSION signieren; schreibt version und
                                    signature in seinen Ordner
  orlo-server --version | --help

Optionen von serve (Umgebungsvariable in Klammern):
)" + optionUsage(serveOptions());
}

int usageError(const std::string& text) {
    std::fprintf(stderr, "orlo-server: %s\n\n%s", text.c_str(), usageText().c_str());
    return 2;
}

}  // namespace orlo::server
