// Random sequences of changes on both sides of one sidecar: this side (the
// autosave over the desktop store) and another program writing the file,
// with slow and overlapping saves, failing and retried writes, changes made
// while a write runs and records that share an id. After each sequence,
// once everything is written: no record either side kept is lost, nothing
// one side deleted comes back unless the other side changed it since it was
// last seen, the last change of a comment wins as the merge promises, and
// this side's memory and the file agree.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { seededRandom } from '../tests/seeded-random.js';
import { createAutosave } from './autosave.js';
import { DesktopStore } from './desktop-store.js';
import { fakeHost } from './fake-host.js';
import { fakeClock } from './fake-clock.js';

const SEED = 0x48;
const SEQUENCES = 1000;
const STEPS = 16;
const PATH = '/docs/a.pdf';

function random(seed) {
  const next = seededRandom(seed);
  return {
    next,
    int: (n) => Math.floor(next() * n),
    pick: (list) => list[Math.floor(next() * list.length)],
    chance: (p) => next() < p,
  };
}

async function runSequence(seed) {
  const rng = random(seed);
  const clock = fakeClock();
  const host = fakeHost(clock);
  let t = 0;
  const tick = () => ++t;
  const log = [];
  let uids = 0;
  const newText = (side) => `${side}${++uids}`;
  // A record's text names it for good; ids may repeat.
  const snippet = (id, text, groups = []) => ({ id, page: 1, text, rects: [], comment: '', created: `c-${text}`, groups, tags: [], kind: 'text' });
  const initial = [snippet('k', 'keep', ['g1', 'g2']), snippet('a', 'init-a'), snippet('b', 'init-b'), snippet('c', 'init-c')];
  host.put(PATH, {
    source: { path: PATH, filename: 'a.pdf' },
    snippets: initial,
    edges: [{ id: 'e0', source: 'a', target: 'b', label: '' }],
    groups: [{ id: 'g1', name: 'One' }, { id: 'g2', name: 'Two' }],
  });
  const store = new DesktopStore({ invoke: host.invoke });
  const read = await store.readAnnot(PATH);
  const state = {
    currentPdfPath: PATH,
    source: { path: PATH, filename: 'a.pdf', title: '', author: '', kind: 'pdf' },
    snippets: read.snippets,
    edges: read.edges,
    groupsMeta: [{ id: 'g1', name: 'One' }, { id: 'g2', name: 'Two' }],
  };
  // This side's writes: when each payload was built and when it was written.
  const successes = [];
  const write = store.writeAnnot.bind(store);
  store.writeAnnot = (path, payload) => {
    const built = tick();
    return write(path, payload).then((answer) => {
      successes.push({ built, at: tick() });
      return answer;
    });
  };
  const autosave = createAutosave({
    state: () => state,
    getStore: () => store,
    saveWorkspaces: () => {},
    isDocumentLoaded: () => true,
    setSaveIndicator: () => {},
    holdSaveError: () => {},
    describeSaveState: () => {},
    setTimer: clock.setTimer,
    clearTimer: clock.clearTimer,
    beforeFlush: () => {},
    alert: () => {},
    changed: () => {},
    documentMissing: () => {},
  });

  // What happened to each record (by text) and each edge (by id).
  const made = new Set(initial.map((s) => s.text));
  const deleted = new Map(); // text -> [{ side, at }]
  const edits = new Map(); // text -> [{ side, at, comment? }]
  const edgesMade = new Set(['e0']);
  const edgesDeleted = new Set();
  const renames = { A: new Map(), B: new Map() }; // group id -> last name
  const note = (map, key, entry) => {
    if (!map.has(key)) map.set(key, []);
    map.get(key).push(entry);
  };
  let edgeNo = 0;
  const save = () => autosave.scheduleSidecarSave().catch(() => {});

  const mine = {
    add() {
      const text = newText('A');
      made.add(text);
      state.snippets.push(snippet(`id-${text}`, text));
    },
    repeatId() {
      const other = rng.pick(state.snippets.filter((s) => s.text !== 'keep'));
      if (!other) return;
      const text = newText('A');
      made.add(text);
      state.snippets.push(snippet(other.id, text));
    },
    comment() {
      const s = rng.pick(state.snippets.filter((x) => x.text !== 'keep'));
      if (!s) return;
      s.comment = `A${tick()}`; // typed into the record itself
      note(edits, s.text, { side: 'A', at: t, comment: s.comment });
    },
    group() {
      const s = rng.pick(state.snippets.filter((x) => x.text !== 'keep'));
      if (!s) return;
      const g = rng.pick(['g1', 'g2']);
      s.groups = s.groups.includes(g) ? s.groups.filter((x) => x !== g) : [...s.groups, g];
      note(edits, s.text, { side: 'A', at: tick() });
    },
    delete() {
      const i = state.snippets.findIndex((x) => x === rng.pick(state.snippets.filter((y) => y.text !== 'keep')));
      if (i < 0) return;
      const [s] = state.snippets.splice(i, 1);
      note(deleted, s.text, { side: 'A', at: tick() });
    },
    edge() {
      const [x, y] = [rng.pick(state.snippets), rng.pick(state.snippets)];
      const id = `eA${++edgeNo}`;
      edgesMade.add(id);
      state.edges.push({ id, source: x.id, target: y.id, label: '' });
    },
    unedge() {
      if (state.edges.length === 0) return;
      const [e] = state.edges.splice(rng.int(state.edges.length), 1);
      edgesDeleted.add(e.id);
    },
    rename() {
      const g = rng.pick(state.groupsMeta);
      g.name = `A${tick()}`;
      renames.A.set(g.id, g.name);
    },
  };

  // The other program: reads the file, changes it, writes it whole.
  const theirs = {
    change(fn) {
      const f = host.read(PATH);
      fn(f);
      host.put(PATH, f);
    },
    add() {
      theirs.change((f) => {
        const text = newText('B');
        made.add(text);
        f.snippets.push(snippet(`id-${text}`, text));
      });
    },
    comment() {
      theirs.change((f) => {
        const s = rng.pick(f.snippets.filter((x) => x.text !== 'keep'));
        if (!s) return;
        s.comment = `B${tick()}`;
        note(edits, s.text, { side: 'B', at: t, comment: s.comment });
      });
    },
    group() {
      theirs.change((f) => {
        const s = rng.pick(f.snippets.filter((x) => x.text !== 'keep'));
        if (!s) return;
        const g = rng.pick(['g1', 'g2']);
        s.groups = s.groups.includes(g) ? s.groups.filter((x) => x !== g) : [...s.groups, g];
        note(edits, s.text, { side: 'B', at: tick() });
      });
    },
    delete() {
      theirs.change((f) => {
        const s = rng.pick(f.snippets.filter((x) => x.text !== 'keep'));
        if (!s) return;
        f.snippets.splice(f.snippets.indexOf(s), 1);
        note(deleted, s.text, { side: 'B', at: tick() });
      });
    },
    edge() {
      theirs.change((f) => {
        const [x, y] = [rng.pick(f.snippets), rng.pick(f.snippets)];
        const id = `eB${++edgeNo}`;
        edgesMade.add(id);
        f.edges.push({ id, source: x.id, target: y.id, label: '' });
      });
    },
    unedge() {
      theirs.change((f) => {
        if (f.edges.length === 0) return;
        const [e] = f.edges.splice(rng.int(f.edges.length), 1);
        edgesDeleted.add(e.id);
      });
    },
    rename() {
      theirs.change((f) => {
        const g = rng.pick(f.groups.filter((x) => x.id === 'g1' || x.id === 'g2'));
        g.name = `B${tick()}`;
        renames.B.set(g.id, g.name);
      });
    },
  };

  const mineOps = Object.keys(mine);
  const theirOps = Object.keys(theirs).filter((k) => k !== 'change');
  for (let step = 0; step < STEPS; step++) {
    const r = rng.next();
    if (r < 0.45) {
      const op = rng.pick(mineOps);
      log.push(`A.${op}`);
      mine[op]();
      save();
    } else if (r < 0.75) {
      const op = rng.pick(theirOps);
      log.push(`B.${op}`);
      theirs[op]();
    } else if (r < 0.82) {
      host.failing = !host.failing;
      log.push(`failing ${host.failing}`);
    } else if (r < 0.86) {
      // The open document is about to change: the pending save goes at once.
      log.push('flush');
      autosave.flushPendingSidecarSave();
    } else {
      host.delay = rng.pick([0, 50, 300]);
      log.push(`delay ${host.delay}`);
    }
    const ms = rng.pick([0, 10, 100, 250, 600, 1500]);
    log.push(`+${ms}`);
    await clock.advance(ms);
  }
  // Everything can be written now; once the held states are, one more save
  // takes the other program's last changes.
  host.failing = false;
  for (let i = 0; i < 12 && autosave.hasUnsavedChanges(); i++) await clock.advance(60000);
  save();
  await clock.advance(5000);
  assert.equal(autosave.hasUnsavedChanges(), false, 'nothing is left unsaved');

  const disk = host.read(PATH);
  const where = `seed ${seed}: ${log.join(' ')}`;
  const texts = (list) => list.map((s) => s.text).sort();
  // This side's memory and the file agree.
  assert.deepEqual(texts(state.snippets), texts(disk.snippets), `memory and file: ${where}`);
  const byText = new Map(disk.snippets.map((s) => [s.text, s]));
  const lastSuccessBefore = (at) => Math.max(0, ...successes.filter((w) => w.at < at).map((w) => w.at));
  const flushedBefore = (e, at) => successes.some((w) => w.built > e && w.at < at);
  for (const text of made) {
    const gone = deleted.get(text) ?? [];
    const changes = edits.get(text) ?? [];
    const onDisk = byText.has(text);
    if (gone.length === 0) {
      assert.ok(onDisk, `${text}, deleted by no one, is kept: ${where}`);
      continue;
    }
    if (!onDisk) continue;
    // It came back: only an edit the deleting side had not seen may keep it.
    const excused = gone.every(({ side, at }) => (side === 'A'
      ? changes.some((c) => c.side === 'B' && c.at > lastSuccessBefore(at))
      : changes.some((c) => c.side === 'A' && (c.at > at || !flushedBefore(c.at, at)))));
    assert.ok(excused, `${text} was deleted and not changed since, yet came back: ${where}`);
  }
  // Comments: this side's later change wins; the other side's wins once this
  // side's was on disk before it (unless that side deleted the record since).
  for (const s of disk.snippets) {
    const changes = (edits.get(s.text) ?? []).filter((c) => c.comment !== undefined);
    // A side that deleted the record after its last comment gave it up.
    const gaveUp = (side, c) => (deleted.get(s.text) ?? []).some((d) => d.side === side && d.at > c.at);
    const lastA = changes.filter((c) => c.side === 'A').at(-1);
    const lastB = changes.filter((c) => c.side === 'B').at(-1);
    if (lastA && !gaveUp('A', lastA) && (!lastB || lastA.at > lastB.at)) {
      assert.equal(s.comment, lastA.comment, `${s.text}: this side's last comment: ${where}`);
    } else if (lastB && !gaveUp('B', lastB) && (!lastA || (lastB.at > lastA.at && flushedBefore(lastA.at, lastB.at)))) {
      assert.equal(s.comment, lastB.comment, `${s.text}: the other side's last comment: ${where}`);
    }
  }
  // Edges: one deleted never comes back; one kept between kept snippets stays.
  const diskEdges = new Set(disk.edges.map((e) => e.id));
  const ids = new Set(disk.snippets.map((s) => s.id));
  for (const id of edgesMade) {
    if (edgesDeleted.has(id)) assert.ok(!diskEdges.has(id), `edge ${id} was deleted: ${where}`);
  }
  for (const e of state.edges) {
    if (!edgesDeleted.has(e.id) && ids.has(e.source) && ids.has(e.target)) {
      assert.ok(diskEdges.has(e.id), `edge ${e.id} is kept: ${where}`);
    }
  }
  // Groups: a name only one side gave stays; memory and file agree.
  for (const g of disk.groups.filter((x) => x.id === 'g1' || x.id === 'g2')) {
    const a = renames.A.get(g.id);
    const b = renames.B.get(g.id);
    if (a !== undefined && b === undefined) assert.equal(g.name, a, `group ${g.id}: ${where}`);
    if (b !== undefined && a === undefined) assert.equal(g.name, b, `group ${g.id}: ${where}`);
    assert.equal(state.groupsMeta.find((x) => x.id === g.id)?.name, g.name, `group ${g.id} in memory: ${where}`);
  }
}

test('random changes on both sides of a sidecar lose nothing and bring nothing deleted back', async () => {
  for (let i = 0; i < SEQUENCES; i++) await runSequence(SEED * 100000 + i);
});
