#!/usr/bin/env node
// The classroom computer's resident memory with its desktop pet window shown against its main
// window alone: the system build of the program on a classroom computer bound to a class
// (made through its own set-up pages) whose class pet comes from the world (a roster, an
// adopted and fed pet: the class's honour pet). Each round starts the program afresh twice:
//   - pet:  the honour pet shown in its desktop window (the default);
//   - main: the same computer after "隐藏宠物" in the pet settings, the main window alone.
// Each start waits until the library shows and, with the pet, the pet window is mapped and has
// drawn its pet, then idles a while and sums the resident size over the program and its
// WebKit children. Medians over the rounds; the main window alone is the floor. Goal: at most
// 1.5x.
// Usage: scripts/bench system   (or node bench/system/pet-memory.bench.mjs [rounds]
// [--idle SECONDS] with ORVANE_SYSTEM_BUILD naming a system build)
import { setTimeout as delay } from 'node:timers/promises';
import { startSystem } from '../../tests/system/harness/system.mjs';
import {
  ask, classWithPet, median, mib, processTree, residentKib, setUpClassroom, stopOnSignal,
} from './fixture.mjs';
import { benchOptions } from './options.mjs';

const options = benchOptions('pet-memory.bench.mjs [rounds] [--idle SECONDS]', { idle: { type: 'number' } }, { positionals: 1 });
const idleSeconds = options.values.idle ?? 15;
const rounds = options.positionals[0] ?? 3;

const k_pet_drawn = "document.querySelector('[data-motion-ready]')?.getAttribute('data-motion-ready') === 'true'";

const system = await startSystem({ name: 'bench-pet-memory' });
stopOnSignal(system);
const { world } = system.service;

// The pet settings dialog of the classroom's pet page.
async function petSettings(computer) {
  await computer.click('课堂工具');
  await computer.waitForText('班级宠物');
  const nth = await computer.evaluate(`(() => {
    const cards = [...document.querySelectorAll('.tool-card')].filter((card) =>
      [...card.querySelectorAll('button')].some((b) => b.textContent.trim() === '打开工具'));
    return cards.findIndex((card) => card.querySelector('.tool-card-name')?.textContent.trim() === '班级宠物');
  })()`);
  if (nth < 0) throw new Error('the tools page has no pet page to open');
  await computer.click('打开工具', { nth });
  await computer.click('荣誉宠物设置');
  await computer.waitForText('桌面荣誉宠物');
}

async function startLibrary(computer) {
  await computer.start();
  await computer.waitForText('课件库', { timeoutMs: 60000 });
}

async function measure(computer, withPet) {
  await startLibrary(computer);
  if (withPet) {
    await computer.waitFor(async () => (await computer.petWindow()).mapped &&
      (await computer.evaluate(k_pet_drawn, { window: 'pet' })) === true, { timeoutMs: 60000, what: 'the pet drawn in its window' });
  }
  await delay(idleSeconds * 1000);
  const shown = (await computer.petWindow()).mapped === true;
  if (shown !== withPet) throw new Error(`the pet window is ${shown ? 'shown' : 'hidden'} where it should not be`);
  const tree = processTree(await computer.hostPid());
  const kib = residentKib(tree.map((each) => each.pid));
  return { kib, processes: tree.map((each) => each.comm).join(', ') };
}

try {
  const classroom = await system.computer('classroom');
  const klass = await setUpClassroom(system, classroom);
  await classWithPet(world, klass);
  await classroom.stop();

  const results = { pet: [], main: [] };
  for (let round = 1; round <= rounds; round += 1) {
    const pet = await measure(classroom, true);
    if (round === 1) await classroom.screenshotPet('bench-pet-memory-pet');
    await petSettings(classroom);
    await classroom.click('隐藏宠物');
    await classroom.waitFor(async () => !(await classroom.petWindow()).mapped, { what: 'the pet window hidden' });
    await classroom.stop();

    const main = await measure(classroom, false);
    await petSettings(classroom);
    await classroom.click('显示当前班级宠物');
    await classroom.waitFor(async () => (await classroom.petWindow()).mapped, { what: 'the pet window shown again' });
    await classroom.stop();
    results.pet.push(pet.kib);
    results.main.push(main.kib);
    console.log(`round ${round}: pet ${mib(pet.kib)} MiB (${pet.processes}); main ${mib(main.kib)} MiB (${main.processes})`);
  }
  const pet = median(results.pet);
  const main = median(results.main);
  console.log(`classroom computer resident: pet window shown ${mib(pet)} MiB, main window alone ${mib(main)} MiB ` +
    `(medians of ${rounds}, after ${idleSeconds} s idle)`);
  console.log(`classroom pet-window resident ratio ${(pet / main).toFixed(2)} (goal <= 1.5)`);
} finally {
  await system.stop();
}
