// The daily diagnostics report: which native probes answer and how long the
// slow ones take, so that broken builds show up before users report them.

async function timedCall(call) {
  const started = performance.now();
  const answer = await call();
  return { ok: probeAnswered(answer), ms: performance.now() - started };
}

async function sendBetaDiag(reason) {
  try {
    if (!IN_APP || settingIsOff(SETTINGS.diag_beta)) return;
    const hardware = await tq.json('hardwareInfo');
    const build = await tq.call('buildInfo');
    const name = (part) => (hardware && hardware[part] && typeof hardware[part].name === 'string' ? hardware[part].name : '');
    const [vitals, disk, hw, gpuState, apps, startup] = await Promise.all([
      timedCall(() => tq.call('getVitals')),
      timedCall(() => tq.call('getDiskFree')),
      timedCall(() => tq.call('hardwareInfo')),
      timedCall(() => tq.call('gpuState')),
      timedCall(() => tq.call('listApps')),
      timedCall(() => tq.call('startupList')),
    ]);
    const report = buildDiagReport({
      reason: reason || 'startup',
      build: build || '',
      os: navigator.userAgent,
      cpu: name('cpu'),
      gpu: name('gpu'),
      probes: { vitals: vitals.ok, disk: disk.ok, hardware: hw.ok, gpuState: gpuState.ok, apps: apps.ok, startup: startup.ok },
      timings: { hardware: hw.ms, gpuState: gpuState.ms },
    });
    await tq.call('sendDiag', JSON.stringify(report));
  } catch (_) {
    // A report is a courtesy; nothing about it may disturb the page.
  }
}
