// Stand-in page used until the real interface is built.
const root = document.getElementById("root");
if (root) {
  root.textContent = "Lumvo";
}
