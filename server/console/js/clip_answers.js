// Which "clip" messages of the agent the console takes. A copy the customer
// made ("auto") only while "Automatisch vom Kunden" is on; any other text
// only as the answer to the technician's own "Vom Kunden holen", within a
// short wait. Otherwise an agent could put a text of its choice on the
// technician's clipboard at any moment (a swapped command or account number).

export const ANSWER_WAIT_MS = 10000;

export class ClipAnswers {
  constructor(now = () => Date.now()) {
    this.now = now;
    this.until = 0;
  }

  // The technician asked for the customer's clipboard.
  asked() {
    this.until = this.now() + ANSWER_WAIT_MS;
  }

  // Whether `msg` is taken; an answer uses up the request.
  takes(msg, autoOn) {
    if (msg.auto) return autoOn;
    if (this.now() >= this.until) return false;
    this.until = 0;
    return true;
  }
}
