// The login form; resolves once a technician is logged in.

import { fill, h } from './dom.js';
import { login } from './api.js';

export function showLogin(root) {
  return new Promise((resolve) => {
    const name = h('input', { type: 'text', name: 'name', autocomplete: 'username', required: true, autofocus: true });
    const password = h('input', { type: 'password', name: 'password', autocomplete: 'current-password', required: true });
    const error = h('p', { class: 'error', role: 'alert' });
    const button = h('button', { type: 'submit', class: 'primary' }, 'Anmelden');
    const form = h(
      'form',
      {
        class: 'login',
        onsubmit: async (e) => {
          e.preventDefault();
          fill(error);
          button.disabled = true;
          try {
            resolve(await login(name.value.trim(), password.value));
          } catch (err) {
            fill(error, err.message);
            password.value = '';
            password.focus();
          } finally {
            button.disabled = false;
          }
        },
      },
      h('h1', {}, 'Orlo Support'),
      h('p', { class: 'hint' }, 'Anmeldung für Techniker'),
      h('label', {}, 'Name', name),
      h('label', {}, 'Passwort', password),
      button,
      error,
    );
    fill(root, h('main', { class: 'login-page' }, form));
    name.focus();
  });
}
