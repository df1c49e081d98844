// The class-creation step of a classroom computer's set-up, as a user fills it in: the
// classroom choice already made, the form filled and confirmed, then submitted. The caller
// waits for what follows (the success screen, the library).
export async function createClass(computer, { name, joinPassword, adminPassword }) {
  await computer.click('继续');
  await computer.waitForText('本机同时只连接一个班级');
  await computer.fill('班级名称', name);
  await computer.fill('设置加入密码', joinPassword);
  await computer.fill('确认加入密码', joinPassword);
  await computer.fill('设置管理密码', adminPassword);
  await computer.fill('确认管理密码', adminPassword);
  await computer.click('我已确认这是本班教室的主设备，并了解更换班级需要管理密码。');
  await computer.click('创建班级并绑定本机');
}
