// A screen reads a list or a board over a command and keeps it current from the program's events.
// The command's answer and the events come over different ways (a POST and the events WebSocket),
// so an event that arrives while a read is under way may be newer than what the read answers: such
// events are kept, and applied again, in the order they came, over the answer.

export class UpdatesDuringReads<U> {
  private reads = 0;
  private begun = 0;
  private kept: U[] = [];

  // Called with every update as it comes; it is kept only while a read is under way.
  saw(update: U): void {
    if (this.reads > 0) this.kept.push(update);
  }

  // Runs the read, and gives its answer with the updates that came while it was under way. With
  // reads that overlap, each is given every update since the first of them began; `latest` is false
  // for the answer of a read that a later one began after (answers may come in any order, and the
  // later read may ask for something else: another board).
  async read<T>(reading: () => Promise<T>): Promise<{ answer: T; since: U[]; latest: boolean }> {
    this.reads += 1;
    const number = ++this.begun;
    let answer: T;
    try {
      answer = await reading();
    } catch (e) {
      this.end();
      throw e;
    }
    return { answer, since: this.end(), latest: number === this.begun };
  }

  private end(): U[] {
    this.reads -= 1;
    const since = this.kept;
    if (this.reads === 0) this.kept = [];
    return since;
  }
}
