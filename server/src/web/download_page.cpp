#include "web/download_page.hpp"

namespace orlo::server {

std::string downloadPageHtml(bool available) {
    std::string html = R"(<!DOCTYPE html>
<html lang="de">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Orlo Support – Fernwartung</title>
<style>
body { font-family: system-ui, sans-serif; max-width: 40rem; margin: 3rem auto; padding: 0 1rem; color: #222; }
a.button { display: inline-block; padding: .8rem 1.4rem; background: #1e5fb4; color: #fff; border-radius: .4rem;
           text-decoration: none; font-size: 1.1rem; }
ol { line-height: 1.7; }
</style>
</head>
<body>
<h1>Orlo Support – Fernwartung</h1>
)";
    if (available) {
        html += R"(<p>Ihr Techniker möchte Ihnen helfen. So geht es:</p>
<ol>
<li>Laden Sie das Programm herunter und starten Sie es.</li>
<li>Nennen Sie Ihrem Techniker den angezeigten neunstelligen Code.</li>
<li>Erlauben Sie die Verbindung, wenn Sie gefragt werden.</li>
</ol>
<p><a class="button" href="/download/OrloSupport.exe" download>Programm herunterladen</a></p>
<p>Das Programm installiert nichts und endet, wenn Sie sein Fenster schließen.</p>
)";
    } else {
        html += "<p>Zurzeit steht kein Programm zum Herunterladen bereit.</p>\n";
    }
    html += "</body>\n</html>\n";
    return html;
}

}  // namespace orlo::server
