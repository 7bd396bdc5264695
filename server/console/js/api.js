// The console's HTTP calls: who is logged in, login and logout. The session
// itself lives in an HttpOnly cookie the page never sees.

async function call(method, path, body) {
  const res = await fetch(path, {
    method,
    credentials: 'same-origin',
    headers: body ? { 'Content-Type': 'application/json' } : {},
    body: body ? JSON.stringify(body) : undefined,
  });
  let data = {};
  try {
    data = await res.json();
  } catch {
    // An answer without JSON keeps its status.
  }
  return { status: res.status, data };
}

// The logged-in technician's name, or null when nobody is logged in;
// rejects when the server could not check the login just now (it stands).
export async function whoAmI() {
  const { status, data } = await call('GET', '/api/me');
  if (status === 200) return data.name;
  if (status === 401) return null;
  throw new Error(data.error || `Anmeldung nicht prüfbar (${status})`);
}

// Resolves with the name; rejects with the server's German reason.
export async function login(name, password) {
  const { status, data } = await call('POST', '/api/login', { name, password });
  if (status === 200) return data.name;
  throw new Error(data.error || `Anmeldung fehlgeschlagen (${status})`);
}

// Rejects with the server's reason when the logout could not be recorded:
// the login still stands.
export async function logout() {
  const { status, data } = await call('POST', '/api/logout');
  if (status !== 200) throw new Error(data.error || `Abmeldung fehlgeschlagen (${status})`);
}
