(function () {
  var images = Array.prototype.slice.call(document.querySelectorAll('img.level'));
  var levels = images.map(function (img) { return Number(img.dataset.level); });
  function show(level) {
    if (levels.indexOf(level) < 0) return;
    images.forEach(function (img) { img.hidden = Number(img.dataset.level) !== level; });
    document.querySelectorAll('button[data-level]').forEach(function (b) {
      b.setAttribute('aria-pressed', String(Number(b.dataset.level) === level));
    });
    document.body.dataset.level = level;
    document.body.dataset.fit = String(level >= 3);
  }
  function step(by) {
    var at = levels.indexOf(Number(document.body.dataset.level)) + by;
    if (at >= 0 && at < levels.length) show(levels[at]);
  }
  document.querySelectorAll('button[data-level]').forEach(function (b) {
    b.addEventListener('click', function () { show(Number(b.dataset.level)); });
  });
  document.getElementById('previous').addEventListener('click', function () { step(-1); });
  document.getElementById('next').addEventListener('click', function () { step(1); });
  document.addEventListener('keydown', function (e) {
    if (e.altKey || e.ctrlKey || e.metaKey) return;
    if (e.key >= '1' && e.key <= '4') show(Number(e.key));
    else if (e.key === 'ArrowLeft' || e.key === '+') step(-1);
    else if (e.key === 'ArrowRight' || e.key === '-') step(1);
    else return;
    e.preventDefault();
  });
  show(levels.indexOf({{FIRST_LEVEL}}) >= 0 ? {{FIRST_LEVEL}} : levels[levels.length - 1]);
})();
