// The technician's console: login, then one page with tabs: the overview
// (support code and devices), installation tokens, the audit log and one tab
// per session.

import { AuditView } from './audit_view.js';
import { fill, h, inform } from './dom.js';
import { logout, whoAmI } from './api.js';
import { showLogin } from './login_view.js';
import { OverviewView } from './overview_view.js';
import { ServerLink } from './server_link.js';
import { SessionTab } from './session_tab.js';
import { TokensView } from './tokens_view.js';

const root = document.getElementById('app');

async function main() {
  let tech = await whoAmI();
  if (!tech) tech = await showLogin(root);
  const link = new ServerLink();
  try {
    await link.connect();
  } catch {
    // The cookie was stale after all (the server restarted): log in again.
    tech = await showLogin(root);
    await link.connect();
  }
  new Console(link, link.hello?.tech ?? tech);
}

class Console {
  constructor(link, tech) {
    this.link = link;
    this.tech = tech;
    this.sessions = new Map(); // session id -> SessionTab
    this.overview = new OverviewView(link, (req) => this.connect(req));
    this.tokens = new TokensView(link);
    this.audit = new AuditView(link);
    this.fixedTabs = [
      { key: 'overview', label: 'Übersicht', view: this.overview },
      { key: 'tokens', label: 'Installationstoken', view: this.tokens },
      { key: 'audit', label: 'Protokoll', view: this.audit },
    ];
    this.active = 'overview';

    this.tabBar = h('nav', { class: 'tabs', role: 'tablist' });
    this.content = h('main', { class: 'content' });
    this.banner = h('div', { class: 'notice link-down', hidden: true }, 'Verbindung zum Server unterbrochen – neuer Versuch läuft …');
    fill(
      root,
      h(
        'header',
        { class: 'top' },
        h('span', { class: 'brand' }, 'Orlo Support'),
        h('span', { class: 'grow' }),
        h('span', { class: 'who' }, `Angemeldet als ${tech}`),
        h('a', { href: '/download/', target: '_blank', rel: 'noopener' }, 'Download-Seite'),
        h('button', { type: 'button', class: 'quiet', onclick: () => this.logout() }, 'Abmelden'),
      ),
      this.banner,
      this.tabBar,
      this.content,
    );

    for (const type of ['accepted', 'answer', 'ice', 'session-end']) {
      link.on(type, (m) => this.sessions.get(m.session)?.onServer(m));
    }
    link.on('link-down', () => this.linkDown());
    link.on('link-up', () => this.linkUp());
    // A socket refused because the login ended (logout elsewhere, server
    // restart) leads back to the login; an unreachable server is retried.
    link.on('link-refused', () => {
      whoAmI().then(
        (name) => name || location.reload(),
        () => {},
      );
    });
    // A technician leaving the page ends their sessions cleanly.
    window.addEventListener('beforeunload', () => {
      for (const s of this.sessions.values()) s.dispose();
    });

    this.render();
    this.overview.load().catch(() => {});
    this.overview.focus();
    // Read-only view of the sessions for diagnostics (and the end-to-end test).
    window.orloConsole = { sessions: () => [...this.sessions.values()].map((s) => s.snapshot()) };
  }

  async connect(request) {
    const reply = await this.link.request({ type: 'connect', ...request });
    const tab = new SessionTab(this.link, reply, () => this.sessionChanged(tab));
    this.sessions.set(tab.id, tab);
    this.show(tab.id);
    return tab;
  }

  sessionChanged(tab) {
    tab.element.dataset.state = tab.state;
    this.renderTabs();
  }

  linkDown() {
    this.banner.hidden = false;
    // The server ends a console's sessions when its socket goes.
    for (const s of this.sessions.values()) s.ended('Verbindung zum Server unterbrochen');
  }

  linkUp() {
    this.banner.hidden = true;
    this.overview.load().catch(() => {});
  }

  show(key) {
    this.active = key;
    this.render();
    const fixed = this.fixedTabs.find((t) => t.key === key);
    if (fixed && fixed.view !== this.overview) fixed.view.load().catch(() => {});
    this.sessions.get(key)?.fit.layout();
  }

  closeSession(id) {
    const tab = this.sessions.get(id);
    if (!tab) return;
    tab.dispose();
    this.sessions.delete(id);
    if (this.active === id) this.active = 'overview';
    this.render();
  }

  render() {
    this.renderTabs();
    const fixed = this.fixedTabs.find((t) => t.key === this.active);
    const el = fixed ? fixed.view.element : this.sessions.get(this.active)?.element;
    if (el && this.content.firstChild !== el) fill(this.content, el);
  }

  renderTabs() {
    const tab = (key, label, extra = {}) =>
      h(
        'button',
        {
          type: 'button',
          role: 'tab',
          class: `tab ${this.active === key ? 'active' : ''} ${extra.class ?? ''}`,
          'aria-selected': this.active === key ? 'true' : 'false',
          onclick: () => this.show(key),
          dataset: extra.dataset,
        },
        label,
        extra.close,
      );
    const sessionTabs = [...this.sessions.values()].map((s) =>
      tab(s.id, [h('span', { class: `dot ${s.state}` }), s.title, h('small', {}, s.subtitle)], {
        class: 'session-tab',
        dataset: { session: s.id },
        close: h(
          'span',
          {
            class: 'close',
            title: s.state === 'ended' ? 'Tab schließen' : 'Sitzung beenden und Tab schließen',
            onclick: (e) => {
              e.stopPropagation();
              this.closeSession(s.id);
            },
          },
          '×',
        ),
      }),
    );
    fill(this.tabBar, this.fixedTabs.map((t) => tab(t.key, t.label)), sessionTabs);
  }

  async logout() {
    for (const s of this.sessions.values()) s.dispose();
    this.link.close();
    try {
      await logout();
    } catch (e) {
      // Not logged out: the reloaded page shows the console again.
      await inform('Abmelden', e.message);
    }
    location.reload();
  }
}

main().catch(() => {
  fill(
    root,
    h(
      'main',
      { class: 'login-page' },
      h('div', { class: 'login' }, h('h1', {}, 'Orlo Support'), h('p', { class: 'error' }, 'Der Server ist nicht erreichbar.'),
        h('button', { type: 'button', class: 'primary', onclick: () => location.reload() }, 'Erneut versuchen')),
    ),
  );
});
